#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

// One frame as a peer saw it.
struct NetFrame {
  uint16_t command = 0;
  std::vector<unsigned char> data;
  // Little-endian and NUL-terminated readers over data.
  size_t pos = 0;
  uint8_t u1();
  uint16_t u2();
  uint32_t u4();
  std::string str();
  bool atEnd() const { return pos >= data.size(); }
};

// A scripted protocol peer over loopback on plain POSIX sockets: it builds
// frames with KvNetPacket (whose bytes the packet tests pin down), parses
// what it receives by hand, and waits with deadlines.
class NetTestPeer {
 public:
  NetTestPeer();
  ~NetTestPeer();
  NetTestPeer(const NetTestPeer&) = delete;
  NetTestPeer& operator=(const NetTestPeer&) = delete;

  bool connect(int port);
  // The server side: listens on a loopback port and takes one connection.
  bool listenOn(int port);
  bool acceptOne(int ms = 2000);
  void close();
  // A whole frame with the given command and data.
  static std::vector<unsigned char> frame(uint16_t command, const std::vector<unsigned char>& data);
  bool sendRaw(const std::vector<unsigned char>& bytes);
  bool send(uint16_t command, const std::vector<unsigned char>& data = {});
  // Reads the next frame within ms; false on timeout or a closed connection.
  bool receive(NetFrame* frame, int ms = 2000);
  // Reads frames until one with this command arrives.
  bool receiveCommand(uint16_t command, NetFrame* frame, int ms = 2000);
  // Whether the server closed the connection within ms (frames are skipped).
  bool waitClosed(int ms = 2000);

  int udpPort() const { return myUdpPort; }
  // Where the peer's UDP socket receives (loopback, udpPort()).
  sockaddr_in udpAddress() const;
  bool sendUdp(int port, uint16_t command, const std::vector<unsigned char>& data = {});
  bool receiveUdp(NetFrame* frame, int ms = 2000, sockaddr_in* from = nullptr);

  // Reads the introduction and answers it; the server's fields are kept.
  bool answerIntroduction(const std::string& user, const std::string& password,
                          const std::string& serverKey = "");
  // answerIntroduction, then the acceptance and the three lists.
  bool login(const std::string& user = "", const std::string& password = "",
             const std::string& serverKey = "");
  // The command number of a name from the first list.
  uint16_t commandOf(const std::string& name) const;

  uint16_t serverUdpPort = 0;
  uint32_t authKey = 0;
  uint32_t introKey = 0;
  std::string passwordKey;
  std::vector<std::pair<uint16_t, std::string>> names;

 private:
  bool readExactly(unsigned char* buffer, size_t length, int ms);

  int myListener;
  int myTcp;
  int myUdp;
  int myUdpPort;
};

// Calls tryOpen with loopback ports from one that differs between processes
// until it succeeds; gives that port, or 0 when none did.
int openOnFreePort(const std::function<bool(int)>& tryOpen);

// A loopback TCP port that nothing listened on a moment ago.
int freeLoopbackPort();

// Little-endian and string writers for test payloads.
void putU2(std::vector<unsigned char>* data, uint16_t value);
void putU4(std::vector<unsigned char>* data, uint32_t value);
void putStr(std::vector<unsigned char>* data, const std::string& text);

}  // namespace kvtest
