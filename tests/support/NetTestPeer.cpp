/*
 * A test peer that speaks the library's framed protocol over loopback TCP and UDP. Outgoing frames
 * are built by KvNetPacket through frame(). An incoming frame is read as a four-byte header, whose
 * bytes 2 and 3 give the whole frame length, and then the rest. parse() turns it into a NetFrame
 * whose cursor readers consume the payload. Waits turn a steady-clock deadline into poll timeouts.
 * login() chains the introduction, the acceptance and the name list, whose numbers commandOf later
 * looks up.
 */
#include "NetTestPeer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerUserInfo.h"

namespace kvtest {

namespace {
int msLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The value is clamped at zero because poll treats a negative timeout as waiting forever; once
  // the deadline has passed, poll checks once without blocking.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

sockaddr_in loopback(int port) {
  sockaddr_in sin;
  std::memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sin;
}

bool parse(const unsigned char* bytes, size_t length, NetFrame* frame) {
  // Eight bytes is the smallest frame: four of header, two of command and two trailing bytes. The
  // data runs from byte 6 up to the last two bytes, so a 12-byte frame yields four data bytes.
  if (length < 8) return false;
  frame->command = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
  frame->data.assign(bytes + 6, bytes + length - 2);
  frame->pos = 0;
  return true;
}
}  // namespace

uint8_t NetFrame::u1() {
  // A read that would pass the end gives 0 and leaves pos where it was, so a test sees zeros
  // instead of running off the payload.
  if (pos + 1 > data.size()) return 0;
  return data[pos++];
}

uint16_t NetFrame::u2() {
  if (pos + 2 > data.size()) return 0;
  const uint16_t value = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
  pos += 2;
  return value;
}

uint32_t NetFrame::u4() {
  if (pos + 4 > data.size()) return 0;
  uint32_t value = 0;
  // The value is built from the highest byte down, so bytes 01 02 03 04 give 0x04030201.
  for (int i = 3; i >= 0; --i) value = (value << 8) | data[pos + i];
  pos += 4;
  return value;
}

std::string NetFrame::str() {
  std::string text;
  while (pos < data.size() && data[pos] != 0) text += static_cast<char>(data[pos++]);
  // The terminating NUL is stepped over when there is one; text without one ends at the end of
  // data.
  if (pos < data.size()) ++pos;
  return text;
}

int openOnFreePort(const std::function<bool(int)>& tryOpen) {
  // The start depends on the process id, so parallel test processes tend to try different ports.
  // For example, pid 1000 gives 20000 + 37000 % 30000 = 27000, and the loop then tries every
  // second port up to 27498, 250 tries in all.
  const int base = 20000 + static_cast<int>(getpid() * 37 % 30000);
  for (int port = base; port < base + 500; port += 2)
    if (tryOpen(port)) return port;
  return 0;
}

int freeLoopbackPort() {
  NetTestPeer probe;
  const int port = openOnFreePort([&](int tryPort) { return probe.listenOn(tryPort); });
  probe.close();
  return port;
}

void putU2(std::vector<unsigned char>* data, uint16_t value) {
  data->push_back(static_cast<unsigned char>(value & 0xFF));
  data->push_back(static_cast<unsigned char>(value >> 8));
}

void putU4(std::vector<unsigned char>* data, uint32_t value) {
  for (int i = 0; i < 4; ++i) data->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void putStr(std::vector<unsigned char>* data, const std::string& text) {
  data->insert(data->end(), text.begin(), text.end());
  data->push_back(0);
}

NetTestPeer::NetTestPeer() : myListener(-1), myTcp(-1), myUdp(-1), myUdpPort(0) {
  myUdp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin = loopback(0);
  ::bind(myUdp, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  socklen_t len = sizeof sin;
  ::getsockname(myUdp, reinterpret_cast<sockaddr*>(&sin), &len);
  myUdpPort = ntohs(sin.sin_port);
}

NetTestPeer::~NetTestPeer() {
  close();
  if (myListener >= 0) ::close(myListener);
  ::close(myUdp);
}

bool NetTestPeer::connect(int port) {
  close();
  myTcp = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin = loopback(port);
  return ::connect(myTcp, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
}

bool NetTestPeer::listenOn(int port) {
  myListener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(myListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sin = loopback(port);
  if (::bind(myListener, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0 &&
      ::listen(myListener, 4) == 0)
    return true;
  ::close(myListener);
  myListener = -1;
  return false;
}

bool NetTestPeer::acceptOne(int ms) {
  pollfd fd = {myListener, POLLIN, 0};
  if (::poll(&fd, 1, ms) <= 0) return false;
  // An existing connection is dropped only once a new one is pending, so a timeout leaves it in
  // place.
  close();
  myTcp = ::accept(myListener, nullptr, nullptr);
  return myTcp >= 0;
}

void NetTestPeer::close() {
  if (myTcp >= 0) ::close(myTcp);
  myTcp = -1;
}

std::vector<unsigned char> NetTestPeer::frame(uint16_t command,
                                              const std::vector<unsigned char>& data) {
  KvNetPacket packet;
  packet.setCommand(command);
  if (!data.empty()) packet.dataToBuf(data.data(), static_cast<int>(data.size()));
  packet.finalizePacket();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(packet.getBuf());
  return std::vector<unsigned char>(bytes, bytes + packet.getLength());
}

bool NetTestPeer::sendRaw(const std::vector<unsigned char>& bytes) {
  // MSG_NOSIGNAL makes a send on a closed connection fail with an error instead of raising SIGPIPE
  // in the test process.
  return ::send(myTcp, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

bool NetTestPeer::send(uint16_t command, const std::vector<unsigned char>& data) {
  return sendRaw(frame(command, data));
}

bool NetTestPeer::readExactly(unsigned char* buffer, size_t length, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  size_t got = 0;
  // One deadline covers all the partial reads, so data that trickles in cannot stretch the wait
  // past ms.
  while (got < length) {
    pollfd fd = {myTcp, POLLIN, 0};
    if (::poll(&fd, 1, msLeft(deadline)) <= 0) return false;
    const ssize_t ret = ::recv(myTcp, buffer + got, length - got, 0);
    if (ret <= 0) return false;
    got += static_cast<size_t>(ret);
  }
  return true;
}

bool NetTestPeer::receive(NetFrame* frame, int ms) {
  unsigned char header[4];
  if (!readExactly(header, 4, ms)) return false;
  const size_t length = header[2] | (header[3] << 8);
  // The first two bytes must be 0x0F 0x0C. The length counts the header itself, so a length under
  // the eight-byte minimum is refused before the rest is read.
  if (header[0] != 0x0F || header[1] != 0x0C || length < 8) return false;
  std::vector<unsigned char> bytes(header, header + 4);
  bytes.resize(length);
  // The body read gets a fresh ms, so one frame can take up to about twice ms.
  if (!readExactly(bytes.data() + 4, length - 4, ms)) return false;
  return parse(bytes.data(), length, frame);
}

bool NetTestPeer::receiveCommand(uint16_t command, NetFrame* frame, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Frames with other commands are read and dropped, and the shared deadline bounds the whole
  // search.
  while (receive(frame, msLeft(deadline)))
    if (frame->command == command) return true;
  return false;
}

bool NetTestPeer::waitClosed(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  unsigned char buffer[4096];
  while (true) {
    pollfd fd = {myTcp, POLLIN, 0};
    if (::poll(&fd, 1, msLeft(deadline)) <= 0) return false;
    if (::recv(myTcp, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

bool NetTestPeer::sendUdp(int port, uint16_t command, const std::vector<unsigned char>& data) {
  const std::vector<unsigned char> bytes = frame(command, data);
  sockaddr_in sin = loopback(port);
  return ::sendto(myUdp, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sin),
                  sizeof sin) == static_cast<ssize_t>(bytes.size());
}

sockaddr_in NetTestPeer::udpAddress() const {
  return loopback(myUdpPort);
}

bool NetTestPeer::receiveUdp(NetFrame* frame, int ms, sockaddr_in* from) {
  pollfd fd = {myUdp, POLLIN, 0};
  if (::poll(&fd, 1, ms) <= 0) return false;
  unsigned char buffer[32100];
  sockaddr_in sin;
  socklen_t len = sizeof sin;
  const ssize_t got =
      ::recvfrom(myUdp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sin), &len);
  if (from != nullptr) *from = sin;
  return got > 0 && parse(buffer, static_cast<size_t>(got), frame);
}

bool NetTestPeer::answerIntroduction(const std::string& user, const std::string& password,
                                     const std::string& serverKey) {
  NetFrame intro;
  // The introduction must be command 2 and begin with the string alpha. Its fields then follow in
  // order: a port, two four-byte keys and a password key string.
  if (!receive(&intro) || intro.command != 2 || intro.str() != "alpha") return false;
  serverUdpPort = intro.u2();
  authKey = intro.u4();
  introKey = intro.u4();
  passwordKey = intro.str();
  unsigned char digest[16];
  KvServerUserInfo::loginDigest(serverKey, passwordKey, password, digest);
  std::vector<unsigned char> data;
  putU2(&data, static_cast<uint16_t>(myUdpPort));
  putStr(&data, user);
  // The reply, sent as command 2, carries this peer's UDP port, the user name and the 16-byte
  // login digest.
  data.insert(data.end(), digest, digest + 16);
  return send(2, data);
}

bool NetTestPeer::login(const std::string& user, const std::string& password,
                        const std::string& serverKey) {
  NetFrame frame;
  if (!answerIntroduction(user, password, serverKey) || !receive(&frame) || frame.command != 5)
    return false;
  if (!receive(&frame) || frame.command != 129) return false;
  names.clear();
  // Each entry of the 129 list is a command number and a name followed by a second string. That
  // string is read and dropped to keep the cursor aligned.
  for (uint16_t count = frame.u2(); count > 0; --count) {
    const uint16_t number = frame.u2();
    names.emplace_back(number, frame.str());
    frame.str();
  }
  // Frames that arrive before 131 or between 131 and 133 are skipped.
  return receiveCommand(131, &frame) && receiveCommand(133, &frame);
}

uint16_t NetTestPeer::commandOf(const std::string& name) const {
  for (const auto& entry : names)
    if (entry.second == name) return entry.first;
  // The result is 0 when no name matches; if a name appears twice, the first entry wins.
  return 0;
}

}  // namespace kvtest
