#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "Lumo/KvMutex.h"
#include "Lumo/KvTime.h"

class KvFunctor;

// One IPv4 TCP or UDP socket: connecting to a host given by name or address
// (optionally "host:port"), listening or bound sockets, accepting clients,
// raw reads and writes that wait at most as long as asked, datagrams, and a
// line mode with echo. Failures return false (or a count of 0 or less) and
// leave the reason in getError / getErrorStr; the system's error text goes to
// standard error. Every descriptor it makes is close-on-exec, and writes never
// raise SIGPIPE: a write to a peer that has gone returns -1 with EPIPE.
//
// Threads: readString and writeString each hold their own mutex, so one
// reader thread and one writer thread may share a socket. Every other
// operation is for one thread at a time (the owner's lock where several
// threads share the socket). The traffic counters and bad-read/write flags
// are atomic so that the reader's echo and the writer may both count.
class KvSocket {
 public:
  enum Type { UDP = 0, TCP = 1, Unknown = 2 };
  enum Error {
    NoErr = 0,       // the last operation succeeded
    NetFail = 1,     // making, binding, listening, configuring or naming failed
    ConBadHost = 2,  // the local host name was needed and could not be had
    ConNoRoute = 3,  // the network is unreachable
    ConRefused = 4,  // the peer refused, connectTo failed, or accept failed
    NameLookup = 5   // the address to open on did not resolve
  };

  KvSocket();
  // Connects at once; see connect.
  KvSocket(const char* host, int port, Type type);
  // Opens at once; see open.
  KvSocket(int port, bool doClose, Type type);
  ~KvSocket();
  KvSocket(const KvSocket&) = delete;
  KvSocket& operator=(const KvSocket&) = delete;

  // The platform needs no socket start-up or shut-down.
  static bool init() { return true; }
  static void shutdown() {}

  // host NULL means this machine; "name:port" overrides port. openOnIP, when
  // given, is the local address to connect from.
  bool connect(const char* host, int port, Type type = TCP, const char* openOnIP = nullptr);
  // A TCP socket listens on port, a UDP one is bound to it; on openOnIP or on
  // every address. Port 0 lets the system choose (getSockName tells which).
  bool open(int port, Type type, const char* openOnIP = nullptr);
  // An unbound socket of type.
  bool create(Type type);
  // Binds the socket from create to the first free port from startPort up
  // to 64999.
  bool findValidPort(int startPort, const char* openOnIP = nullptr);
  // Connects a socket that already has a descriptor.
  bool connectTo(const char* host, int port);
  bool connectTo(sockaddr_in* sin);
  // Fills sock with the next connection. On a non-blocking socket with
  // nobody waiting: true, and sock's descriptor is -1.
  bool accept(KvSocket* sock);
  // Runs the close callback, then closes the descriptor when this socket
  // owns it.
  bool close();
  // Adopts the open socket descriptor fd; closed by close when doClose.
  bool copy(int fd, bool doClose);
  // Shares sock's descriptor without owning it: sock keeps closing it.
  void copy(KvSocket* sock);
  // Takes over sock's descriptor: this socket closes it, sock no longer does.
  void transfer(KvSocket* sock);
  // Reads the local address into sockAddrIn.
  bool getSockName();

  bool setLinger(int seconds);
  bool setBroadcast();
  bool setReuseAddress();
  bool setNonBlock();
  // TCP only: false for other types.
  bool setNoDelay(bool flag);
  void setDoClose(bool doClose) { myDoClose = doClose; }
  void setErrorTracking(bool errorTracking) { myErrorTracking = errorTracking; }
  void setEcho(bool echo) { myStringEcho = echo; }
  void setLogWriteStrings(bool logWriteStrings) { myLogWriteStrings = logWriteStrings; }
  void setStringUseWrongEndChars(bool useWrongEndChars) {
    myStringWrongEndChars = useWrongEndChars;
  }
  void setReadStringIgnoreReturn(bool ignore) { myStringIgnoreReturn = ignore; }
  // Not owned.
  void setCloseCallback(KvFunctor* functor) { myCloseFunctor = functor; }

  // 0 at once when the socket cannot take data now; -1 on error.
  int write(const void* buf, size_t len);
  // Waits up to msWait ms for data (0: no wait, so a blocking socket blocks
  // in the receive). 0 after a wait without data or when the peer closed.
  int read(void* buf, size_t len, unsigned int msWait = 0);
  // Datagrams to sockAddrIn, or to sin.
  int sendTo(const void* msg, int len);
  int sendTo(const void* msg, int len, sockaddr_in* sin);
  // One datagram; sin receives the sender's address.
  int recvFrom(void* msg, int len, sockaddr_in* sin);
  // One line: the text (at most 1199 characters) and "\r\n" ("\n\r" with
  // setStringUseWrongEndChars). The result is write's.
  int writeString(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The text as it is, without a line end.
  int writeStringPlain(const char* str);
  // One line without its end, valid until the next call; the empty text when
  // a non-blocking socket has no complete line yet; NULL after a wait without
  // one, when the peer closed, on an error or when the line is too long.
  char* readString(unsigned int msWait = 0);
  void clearPartialReadString();
  // strncmp of str with the line read so far, over strlen(str) characters.
  int comparePartialReadString(const char* str);

  // The first IPv4 address of host; false (addr 0) when it does not resolve.
  static bool hostAddr(const char* host, in_addr& addr);
  // The name of addr, or its dotted text when it has none; host holds
  // maxHostNameLen() characters.
  static bool addrHost(in_addr& addr, char* host);
  // This machine's name; "" when it cannot be had.
  static std::string getHostName();
  // Dotted text of addr; buf holds at least INET_ADDRSTRLEN characters.
  static void inToA(in_addr* addr, char* buf);
  static size_t maxHostNameLen() { return 64; }
  static unsigned int hostToNetOrder(int port);
  static unsigned int netToHostOrder(int port);

  sockaddr_in* sockAddrIn() { return &mySin; }
  in_addr* inAddr() { return &mySin.sin_addr; }
  // Network byte order.
  unsigned short inPort() const { return mySin.sin_port; }
  size_t sockAddrLen() const { return sizeof(mySin); }
  // The address text for log lines; setIPString may replace it with a
  // description (NULL gives the empty text).
  const char* getIPString() const { return myIPString.c_str(); }
  void setIPString(const char* ipString) { myIPString = ipString != nullptr ? ipString : ""; }
  // The address as dotted text; "none" until known.
  const char* getRawIPString() const { return myRawIPString; }

  int getFD() const { return myFD; }
  Type getType() const { return myType; }
  Error getError() const { return myError; }
  const std::string& getErrorStr() const { return myErrorStr; }
  bool getErrorTracking() const { return myErrorTracking; }
  bool getBadWrite() const { return myBadWrite; }
  bool getBadRead() const { return myBadRead; }
  bool getEcho() const { return myStringEcho; }
  bool getLogWriteStrings() const { return myLogWriteStrings; }
  bool getStringUseWrongEndChars() const { return myStringWrongEndChars; }
  KvFunctor* getCloseCallback() const { return myCloseFunctor; }
  KvTime getLastStringReadTime() const { return myLastStringReadTime; }
  long getSends() const { return mySends; }
  long getBytesSent() const { return myBytesSent; }
  long getRecvs() const { return myRecvs; }
  long getBytesRecvd() const { return myBytesRecvd; }
  void resetTracking();

  // host as "name" or "name:port" (overriding defaultPort), resolved into sin.
  static bool resolve(const char* host, int defaultPort, sockaddr_in* sin);

 private:
  enum { STRING_BUF_LEN = 1100, RAW_IP_LEN = 128, MAX_WRITE_STRING = 1200 };

  static void separateHost(const char* rawHost, int defaultPort, char* useHost, size_t useHostLen,
                           int* port);
  // This machine's name into name (maxHostNameLen() characters).
  static bool localHostName(char* name);
  void resetError();
  void setError(Error error, const std::string& text);
  bool makeSocket(Type type);
  bool bindToOpenOnIP(const char* openOnIP);
  bool failConnect();
  // Closes a descriptor this socket has just made for a failed connect.
  void discardDescriptor();
  bool setOption(int level, int name, const void* value, unsigned int valueLen,
                 const char* failureText);
  // Whether the descriptor is ready for events within msTimeout ms; a
  // pending error or hang-up counts as ready, so the call that follows
  // reports it.
  bool waitFor(short events, int msTimeout) const;
  void setRawIPString();
  void keepPartialString(size_t pos);
  char* completeString(size_t end);
  void echoString();

  Type myType;
  Error myError;
  std::string myErrorStr;
  bool myDoClose;
  int myFD;
  bool myNonBlocking;
  sockaddr_in mySin;
  bool myLogWriteStrings;
  KvMutex myReadStringMutex;   // guards the line state below
  KvMutex myWriteStringMutex;  // serialises writeString
  bool myStringAutoEcho;
  bool myStringEcho;
  bool myStringIgnoreReturn;
  bool myStringWrongEndChars;
  char myStringBuf[STRING_BUF_LEN];
  size_t myStringPos;
  char myStringBufEmpty[1];
  size_t myStringPosLast;
  std::string myIPString;
  char myRawIPString[RAW_IP_LEN];
  KvTime myLastStringReadTime;
  bool myStringGotEscapeChars;
  bool myStringGotComplete;
  bool myStringHaveEchoed;
  std::atomic<long> mySends;
  std::atomic<long> myBytesSent;
  std::atomic<long> myRecvs;
  std::atomic<long> myBytesRecvd;
  std::atomic<bool> myBadWrite;
  std::atomic<bool> myBadRead;
  bool myErrorTracking;
  KvFunctor* myCloseFunctor;

  // Declared for the platforms that need socket start-up; unused here.
  static bool ourInitialized;
};
