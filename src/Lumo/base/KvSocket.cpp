/*
 * Wraps one IPv4 TCP or UDP socket descriptor with connect, bind and listen, accept, stream and
 * datagram I/O, plus a line-oriented text layer. The setup calls clear the error state first and
 * record a code and a text on failure, for callers to read afterwards. myDoClose decides whether
 * close() releases the descriptor, which lets copy share a descriptor and transfer hand one over.
 * readString builds lines a byte at a time in myStringBuf, keeping partial input across calls, and
 * echoes typed text back to terminal clients. Two mutexes serialize the string read path and the
 * string write path.
 */
#include "Lumo/KvSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"

bool KvSocket::ourInitialized = false;

namespace {

// Holds a KvMutex for one scope.
class ScopedLock {
 public:
  explicit ScopedLock(KvMutex& mutex) : myMutex(mutex) { myMutex.lock(); }
  ~ScopedLock() { myMutex.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  KvMutex& myMutex;
};

// Peer and configuration text as it may appear in a log line.
std::string safe(const char* text) {
  return KvLogText::escape(text);
}
std::string safe(const std::string& text) {
  return KvLogText::escape(text.c_str());
}

sockaddr* asAddr(sockaddr_in* sin) {
  return reinterpret_cast<sockaddr*>(sin);
}

// True for bytes 128 to 255, whether char is signed or not.
bool isHighBit(char c) {
  return (static_cast<unsigned char>(c) & 0x80) != 0;
}

}  // namespace

// Starts closed, with myFD at -1, auto echo on and CR LF line ends.
KvSocket::KvSocket()
    : myType(Unknown),
      myError(NoErr),
      myDoClose(true),
      myFD(-1),
      myNonBlocking(false),
      mySin(),
      myLogWriteStrings(false),
      myReadStringMutex(true),
      myWriteStringMutex(true),
      myStringAutoEcho(true),
      myStringEcho(false),
      myStringIgnoreReturn(false),
      myStringWrongEndChars(false),
      myStringBuf(),
      myStringPos(0),
      myStringBufEmpty(),
      myStringPosLast(0),
      myRawIPString{"none"},
      myStringGotEscapeChars(false),
      myStringGotComplete(false),
      myStringHaveEchoed(false),
      mySends(0),
      myBytesSent(0),
      myRecvs(0),
      myBytesRecvd(0),
      myBadWrite(false),
      myBadRead(false),
      myErrorTracking(false),
      myCloseFunctor(nullptr) {
  myReadStringMutex.setLogName("KvMutex::myReadStringMutex");
  myWriteStringMutex.setLogName("KvMutex::myWriteStringMutex");
}

// Delegates to the default constructor first so every field is set before connect runs; the
// outcome shows only in the error state.
KvSocket::KvSocket(const char* host, int port, Type type) : KvSocket() {
  myType = type;
  connect(host, port, type, nullptr);
}

KvSocket::KvSocket(int port, bool doClose, Type type) : KvSocket() {
  myType = type;
  myDoClose = doClose;
  open(port, type, nullptr);
}

KvSocket::~KvSocket() {
  // Runs the close functor and, if myDoClose is set, releases the descriptor.
  close();
}

void KvSocket::resetError() {
  myError = NoErr;
  myErrorStr.clear();
}

void KvSocket::setError(Error error, const std::string& text) {
  myError = error;
  myErrorStr = text;
}

void KvSocket::setRawIPString() {
  const unsigned char* ip = reinterpret_cast<const unsigned char*>(&mySin.sin_addr.s_addr);
  snprintf(myRawIPString, sizeof myRawIPString, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  myIPString = myRawIPString;
}

// Splits "host:port" on ':'. For example, "host:8101" gives useHost "host" and port 8101, while a
// plain "host" keeps defaultPort. Each rejected input leaves port at its old value.
void KvSocket::separateHost(const char* rawHost, int defaultPort, char* useHost, size_t useHostLen,
                            int* port) {
  if (useHost == nullptr) {
    KvLog::log(KvLog::Normal, "KvSocket: useHost was NULL");
    return;
  }
  if (port == nullptr) {
    KvLog::log(KvLog::Normal, "KvSocket: port was NULL");
    return;
  }
  // Cleared first, so every later rejection hands back an empty host.
  useHost[0] = '\0';
  if (rawHost == nullptr || rawHost[0] == '\0') {
    KvLog::log(KvLog::Normal, "KvSocket: rawHost was NULL or empty");
    return;
  }
  KvArgumentBuilder words(512, ':');
  words.addPlain(rawHost);
  if (words.getArgc() == 0) {
    KvLog::log(KvLog::Normal, "KvSocket: rawHost was empty");
    return;
  }
  if (words.getArgc() > 2) {
    KvLog::log(KvLog::Normal, "KvSocket: too many arguments in hostname %s",
               safe(words.getJoinedString()).c_str());
    return;
  }
  if (words.getArgc() == 2 && !words.isArgInt(1)) {
    KvLog::log(KvLog::Normal, "KvSocket: port given in hostname was not an integer it was %s",
               safe(words.getArg(1)).c_str());
    return;
  }
  *port = words.getArgc() == 2 ? words.getArgInt(1) : defaultPort;
  snprintf(useHost, useHostLen, "%s", words.getArg(0));
}

bool KvSocket::makeSocket(Type type) {
  // Unknown makes nothing: the call that needs the descriptor then fails.
  if (type == Unknown) return true;
  const bool tcp = type == TCP;
  // SOCK_CLOEXEC keeps the descriptor from passing into processes started with exec.
  myFD = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (myFD >= 0) return true;
  setError(NetFail, tcp ? "Failure to make TCP socket" : "Failure to make UDP socket");
  perror("socket");
  return false;
}

bool KvSocket::localHostName(char* name) {
  if (gethostname(name, maxHostNameLen()) != 0) return false;
  // gethostname may leave a truncated name unterminated, so the last byte is forced to zero; name
  // must hold maxHostNameLen() bytes.
  name[maxHostNameLen() - 1] = '\0';
  return true;
}

bool KvSocket::resolve(const char* host, int defaultPort, sockaddr_in* sin) {
  char useHost[1024];
  int usePort = defaultPort;
  // separateHost may replace usePort with a ":port" suffix found in host.
  separateHost(host, defaultPort, useHost, sizeof useHost, &usePort);
  if (!hostAddr(useHost, sin->sin_addr)) return false;
  sin->sin_family = AF_INET;
  // hostToNetOrder keeps only the low 16 bits of the port.
  sin->sin_port = static_cast<in_port_t>(hostToNetOrder(usePort));
  return true;
}

// A null host means the local host name is used. The steps run in order: resolve, make the socket,
// optionally bind, then connect. A failed lookup returns false with the error still NoErr, and the
// reason goes only to stderr. A failure after makeSocket closes the descriptor again. With type
// Unknown no socket is made, so connect fails on myFD and reports NetFail.
bool KvSocket::connect(const char* host, int port, Type type, const char* openOnIP) {
  resetError();
  char localHost[64] = "";
  if (host == nullptr && !localHostName(localHost)) {
    setError(ConBadHost, std::string("Failure to locate host '") + localHost + "'");
    perror("gethostname");
    return false;
  }
  // Zeroed before the lookup, so mySin holds no old peer if resolution fails.
  mySin = sockaddr_in();
  sockaddr_in peer = sockaddr_in();
  if (!resolve(host != nullptr ? host : localHost, port, &peer)) return false;
  mySin = peer;
  setRawIPString();
  if (!makeSocket(type)) return false;
  if (openOnIP != nullptr && !bindToOpenOnIP(openOnIP)) {
    // Closed like a failed connect, so a retry does not leak the descriptor.
    discardDescriptor();
    return false;
  }
  myType = type;
  if (::connect(myFD, asAddr(&mySin), sizeof mySin) == 0) return true;
  return failConnect();
}

bool KvSocket::bindToOpenOnIP(const char* openOnIP) {
  sockaddr_in local = sockaddr_in();
  if (!hostAddr(openOnIP, local.sin_addr)) {
    setError(NameLookup, "Name lookup failed");
    KvLog::log(KvLog::Normal, "Couldn't find ip of %s to open on", safe(openOnIP).c_str());
    return false;
  }
  local.sin_family = AF_INET;
  local.sin_port = 0;
  if (::bind(myFD, asAddr(&local), sizeof local) == 0) return true;
  KvLog::log(KvLog::Normal, "Failure to bind socket to port %d", 0);
  perror("socket");
  return false;
}

bool KvSocket::failConnect() {
  // errno is read at once, before any other call can change it.
  const int err = errno;
  if (err == ENETUNREACH)
    setError(ConNoRoute, "Failure to connect socket; No route to host");
  else if (err == ECONNREFUSED)
    setError(ConRefused, "Failure to connect socket; Connection refused");
  else
    setError(NetFail, "Failure to connect socket");
  discardDescriptor();
  return false;
}

void KvSocket::discardDescriptor() {
  if (myFD >= 0) ::close(myFD);
  myFD = -1;
}

// Sets up the server side: make the socket, set its options, and bind to port on openOnIP or on
// every interface; for TCP it then listens with a backlog of 5. Unlike connect, a failure after
// makeSocket leaves the descriptor open for close() or the destructor.
bool KvSocket::open(int port, Type type, const char* openOnIP) {
  resetError();
  if (!makeSocket(type)) return false;
  // Zero turns lingering off. SO_REUSEADDR lets a restarted server bind the port while old
  // connections are still in TIME_WAIT.
  setLinger(0);
  setReuseAddress();
  myType = type;
  mySin = sockaddr_in();
  if (openOnIP == nullptr) {
    mySin.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (!hostAddr(openOnIP, mySin.sin_addr)) {
    KvLog::log(KvLog::Normal, "Couldn't find ip of %s to open on", safe(openOnIP).c_str());
    setError(NameLookup, "Name lookup failed");
    return false;
  }
  // Runs before the family and port are set; only the address bytes matter to it.
  setRawIPString();
  mySin.sin_family = AF_INET;
  mySin.sin_port = static_cast<in_port_t>(hostToNetOrder(port));
  if (::bind(myFD, asAddr(&mySin), sizeof mySin) != 0) {
    setError(NetFail, "Failure to bind socket to port " + std::to_string(port));
    perror("socket");
    return false;
  }
  if (type == TCP && ::listen(myFD, 5) != 0) {
    setError(NetFail, "Failure to listen on socket");
    perror("listen");
    return false;
  }
  return true;
}

// Makes an unbound socket and reads its local name back into mySin.
bool KvSocket::create(Type type) {
  resetError();
  if (!makeSocket(type)) return false;
  myType = type;
  return getSockName();
}

// Tries each port from startPort up to 64999 in turn and stops at the first bind that succeeds,
// leaving that port in mySin. It needs a descriptor from create first.
bool KvSocket::findValidPort(int startPort, const char* openOnIP) {
  in_addr address;
  address.s_addr = htonl(INADDR_ANY);
  if (openOnIP != nullptr && !hostAddr(openOnIP, address)) {
    KvLog::log(KvLog::Normal, "Couldn't find ip of %s to open udp on", safe(openOnIP).c_str());
    return false;
  }
  for (int port = startPort; port <= 64999; ++port) {
    mySin = sockaddr_in();
    setRawIPString();
    mySin.sin_addr = address;
    mySin.sin_family = AF_INET;
    mySin.sin_port = static_cast<in_port_t>(hostToNetOrder(port));
    if (::bind(myFD, asAddr(&mySin), sizeof mySin) == 0) return true;
  }
  return false;
}

// Needs a descriptor from create, and returns false at once without one.
bool KvSocket::connectTo(const char* host, int port) {
  if (myFD < 0) return false;
  resetError();
  char localHost[64] = "";
  if (host == nullptr && !localHostName(localHost)) {
    // Unlike connect, the error code stays NoErr.
    myErrorStr = std::string("Failure to locate host '") + localHost + "'";
    perror("gethostname");
    return false;
  }
  sockaddr_in peer = sockaddr_in();
  if (!resolve(host != nullptr ? host : localHost, port, &peer)) return false;
  mySin = peer;
  setRawIPString();
  return connectTo(&mySin);
}

// Any connect failure is reported as ConRefused, whatever errno says.
bool KvSocket::connectTo(sockaddr_in* sin) {
  resetError();
  if (::connect(myFD, asAddr(sin), sizeof *sin) == 0) return true;
  setError(ConRefused, "Failure to connect socket");
  perror("connect");
  return false;
}

// sock receives the new descriptor, the peer address and this socket's type. On a non-blocking
// listener with nothing pending, the call returns true with sock->myFD at -1, so callers must
// check the descriptor and not only the result.
bool KvSocket::accept(KvSocket* sock) {
  resetError();
  sockaddr_in peer = sockaddr_in();
  socklen_t peerLen = sizeof peer;
  sock->myFD = ::accept4(myFD, asAddr(&peer), &peerLen, SOCK_CLOEXEC);
  if (sock->myFD >= 0) {
    sock->mySin = peer;
    sock->myType = myType;
    sock->setRawIPString();
    return true;
  }
  if (myNonBlocking && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  setError(ConRefused, "Failed to accept on socket");
  perror("accept");
  return false;
}

// The close functor runs while the descriptor still exists, so it can still use it. With myDoClose
// false, the descriptor is forgotten but left open, and the result is true.
bool KvSocket::close() {
  if (myFD < 0) return true;
  KvLog::log(KvLog::Verbose, "Closing socket");
  if (myCloseFunctor != nullptr) myCloseFunctor->invoke();
  const bool closed = !myDoClose || ::close(myFD) == 0;
  myFD = -1;
  return closed;
}

// Adopts an existing descriptor. The type becomes Unknown, so setNoDelay refuses the socket until
// the type is set.
bool KvSocket::copy(int fd, bool doClose) {
  resetError();
  myFD = fd;
  myDoClose = doClose;
  myType = Unknown;
  socklen_t len = sizeof mySin;
  if (::getsockname(fd, asAddr(&mySin), &len) == 0) return true;
  setError(NetFail, "Failed to getsockname on fd ");
  perror("getsockname");
  return false;
}

// Shares sock's descriptor without owning it: this object never closes it, and sock gets back the
// myDoClose that transfer cleared.
void KvSocket::copy(KvSocket* sock) {
  const bool sockCloses = sock->myDoClose;
  transfer(sock);
  myDoClose = false;
  sock->myDoClose = sockCloses;
}

// Hands ownership over: afterwards this object closes the descriptor and sock does not. String
// buffers, counters and error state stay with each object.
void KvSocket::transfer(KvSocket* sock) {
  myFD = sock->myFD;
  mySin = sock->mySin;
  myType = sock->myType;
  myNonBlocking = sock->myNonBlocking;
  std::memcpy(myRawIPString, sock->myRawIPString, sizeof myRawIPString);
  myIPString = sock->myIPString;
  myDoClose = true;
  sock->myDoClose = false;
}

bool KvSocket::getSockName() {
  resetError();
  if (myFD < 0) {
    setError(NetFail, "Trying to get socket name on an unopened socket");
    printf("%s\n", myErrorStr.c_str());
    return false;
  }
  socklen_t len = sizeof mySin;
  if (::getsockname(myFD, asAddr(&mySin), &len) == 0) return true;
  setError(NetFail, "Error getting socket name");
  perror("Error getting socket name");
  return false;
}

bool KvSocket::setOption(int level, int name, const void* value, unsigned int valueLen,
                         const char* failureText) {
  resetError();
  // The error is reset first, so a success leaves no stale error behind.
  if (::setsockopt(myFD, level, name, value, valueLen) == 0) return true;
  setError(NetFail, failureText);
  perror("setsockopt");
  return false;
}

bool KvSocket::setLinger(int seconds) {
  linger value;
  // Zero turns lingering off; a positive value makes close wait up to that many seconds for unsent
  // data.
  value.l_onoff = seconds != 0 ? 1 : 0;
  value.l_linger = seconds;
  return setOption(SOL_SOCKET, SO_LINGER, &value, sizeof value, "Failure to setsockopt LINGER");
}

bool KvSocket::setBroadcast() {
  const int on = 1;
  return setOption(SOL_SOCKET, SO_BROADCAST, &on, sizeof on, "Failure to setsockopt BROADCAST");
}

bool KvSocket::setReuseAddress() {
  const int on = 1;
  return setOption(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on, "Failure to setsockopt REUSEADDR");
}

bool KvSocket::setNonBlock() {
  resetError();
  const int flags = ::fcntl(myFD, F_GETFL);
  if (flags < 0 || ::fcntl(myFD, F_SETFL, flags | O_NONBLOCK) != 0) {
    setError(NetFail, "Failure to fcntl O_NONBLOCK");
    perror("fcntl");
    return false;
  }
  myNonBlocking = true;
  return true;
}

bool KvSocket::setNoDelay(bool flag) {
  // Works only on TCP sockets and leaves the error state untouched.
  if (myType != TCP) return false;
  const int value = flag ? 1 : 0;
  return ::setsockopt(myFD, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

bool KvSocket::waitFor(short events, int msTimeout) const {
  pollfd p = {myFD, events, 0};
  // Error and hangup count as ready, so the send or recv that follows reports them. A timeout or a
  // poll failure gives false.
  return ::poll(&p, 1, msTimeout) > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}

int KvSocket::write(const void* buf, size_t len) {
  if (myFD < 0) {
    KvLog::log(KvLog::Terse, "KvSocket::write: called after socket closed");
    return 0;
  }
  // With a zero timeout, a socket that has no room returns 0 at once, which writeString logs as
  // backed up.
  if (!waitFor(POLLOUT, 0)) return 0;
  // MSG_DONTWAIT: a blocking socket with less room than len takes what fits
  // instead of blocking, so that a write never waits for buffer space.
  const int ret = static_cast<int>(::send(myFD, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT));
  if (ret > 0) {
    ++mySends;
    myBytesSent += ret;
  } else if (ret < 0 && myErrorTracking && errno != EAGAIN) {
    myBadWrite = true;
  }
  return ret;
}

int KvSocket::read(void* buf, size_t len, unsigned int msWait) {
  if (myFD < 0) {
    KvLog::log(KvLog::Terse, "KvSocket::read: called after socket closed");
    return 0;
  }
  // poll takes an int timeout, so longer waits are clamped to INT_MAX.
  const int timeout = msWait > INT_MAX ? INT_MAX : static_cast<int>(msWait);
  // With msWait 0 there is no poll, and recv blocks unless the socket is non-blocking.
  if (msWait != 0 && !waitFor(POLLIN, timeout)) return 0;
  // recv returns 0 when the peer has closed, and callers see that the same way as a wait that
  // timed out.
  const int ret = static_cast<int>(::recv(myFD, buf, len, 0));
  if (ret > 0) {
    ++myRecvs;
    myBytesRecvd += ret;
  } else if (ret < 0 && myErrorTracking && !(myNonBlocking && errno == EAGAIN)) {
    myBadRead = true;
  }
  return ret;
}

int KvSocket::sendTo(const void* msg, int len) {
  return sendTo(msg, len, &mySin);
}

int KvSocket::sendTo(const void* msg, int len, sockaddr_in* sin) {
  // Only counts traffic; a failure here never sets myBadWrite.
  const int ret = static_cast<int>(
      ::sendto(myFD, msg, static_cast<size_t>(len), MSG_NOSIGNAL, asAddr(sin), sizeof *sin));
  if (ret > 0) {
    ++mySends;
    myBytesSent += ret;
  }
  return ret;
}

int KvSocket::recvFrom(void* msg, int len, sockaddr_in* sin) {
  socklen_t sinLen = sizeof *sin;
  const int ret =
      static_cast<int>(::recvfrom(myFD, msg, static_cast<size_t>(len), 0, asAddr(sin), &sinLen));
  if (ret > 0) {
    ++myRecvs;
    myBytesRecvd += ret;
  }
  return ret;
}

// vsnprintf limited to MAX_WRITE_STRING leaves at most MAX_WRITE_STRING - 1 characters, so the two
// extra bytes hold the line end and the terminator. For example, "hi" becomes h, i, CR, LF, NUL,
// or h, i, LF, CR, NUL when myStringWrongEndChars is set.
int KvSocket::writeString(const char* format, ...) {
  ScopedLock lock(myWriteStringMutex);
  char text[MAX_WRITE_STRING + 2];
  va_list args;
  va_start(args, format);
  vsnprintf(text, MAX_WRITE_STRING, format, args);
  va_end(args);
  const size_t len = strlen(text);
  text[len] = myStringWrongEndChars ? '\n' : '\r';
  text[len + 1] = myStringWrongEndChars ? '\r' : '\n';
  text[len + 2] = '\0';

  const int ret = write(text, len + 2);
  // Saved right after write, before the logging calls can change errno.
  const int err = errno;
  if (ret < 0)
    KvLog::log(KvLog::Normal, "Problem sending (ret %d errno %d) to %s: %s", ret, err,
               safe(myIPString).c_str(), safe(text).c_str());
  else if (ret == 0)
    KvLog::log(KvLog::Normal, "Problem sending (backed up) to %s: %s", safe(myIPString).c_str(),
               safe(text).c_str());
  else if (myLogWriteStrings)
    KvLog::log(KvLog::Normal, "Sent to %s: %s", safe(myIPString).c_str(), safe(text).c_str());
  return ret;
}

int KvSocket::writeStringPlain(const char* str) {
  if (str == nullptr) return 0;
  ScopedLock lock(myWriteStringMutex);
  return write(str, strlen(str));
}

// Reads one byte per read call, so nothing past the line end is taken from the socket. It returns
// the line without its end byte. It returns nullptr on timeout, peer close, error or overflow, and
// an empty string when a non-blocking socket has no data. A partial line stays in myStringBuf for
// the next call.
char* KvSocket::readString(unsigned int msWait) {
  ScopedLock lock(myReadStringMutex);
  myStringBufEmpty[0] = '\0';
  size_t n = myStringPos;
  while (n < STRING_BUF_LEN) {
    const int ret = read(myStringBuf + n, 1, msWait);
    if (ret == 0) {
      keepPartialString(n);
      return nullptr;
    }
    if (ret < 0) {
      const bool wouldBlock = errno == EAGAIN || errno == EWOULDBLOCK;
      if (!wouldBlock) perror("Error in reading from network");
      keepPartialString(n);
      if (!wouldBlock) return nullptr;
      echoString();
      return myStringBufEmpty;
    }
    const char c = myStringBuf[n];
    // A line that starts with a high-bit byte marks the client as sending escape bytes, which
    // stops auto echo.
    if (n == 0 && isHighBit(c)) myStringGotEscapeChars = true;
    // CR is skipped without advancing n, so the next byte overwrites it and only LF ends a line.
    if (myStringIgnoreReturn && c == '\r') continue;
    // Either end byte ends the line. Without myStringIgnoreReturn, CR LF ends one line, and the LF
    // then comes back as an empty line on the next call.
    if (c == '\n' || c == '\r') return completeString(n);
    ++n;
  }
  // The bytes read past myStringPos are dropped; keep the buffer terminated
  // where the next call resumes.
  myStringBuf[myStringPos] = '\0';
  KvLog::log(KvLog::Normal,
             "Some trouble in KvSocket::readString to %s (cannot fit string into buffer?)",
             safe(myIPString).c_str());
  // writeString takes only the write mutex, so it can run while the read mutex is held.
  writeString("String too long");
  return nullptr;
}

// Saves the read position and terminates the buffer there, so the next readString continues the
// same line.
void KvSocket::keepPartialString(size_t pos) {
  myStringPos = pos;
  myStringBuf[pos] = '\0';
}

char* KvSocket::completeString(size_t end) {
  // Set only for non-empty lines, so echoString adds a line break only after real text.
  if (end > 0) myStringGotComplete = true;
  myStringBuf[end] = '\0';
  myStringPos = 0;
  myStringPosLast = 0;
  char* line = myStringBuf;
  if (isHighBit(myStringBuf[0])) {
    // A client's terminal negotiation (bytes with the high bit set, each run
    // followed by one plain byte) comes before the text.
    myStringGotEscapeChars = true;
    // Defaults to the terminator, meaning an empty line. For example, with two high-bit bytes, a
    // plain byte, then "ls", i = 3 is the first plain byte that follows a plain byte, so the line
    // is "ls".
    line = myStringBuf + end;
    for (size_t i = 1; i < end; ++i) {
      if (!isHighBit(myStringBuf[i]) && !isHighBit(myStringBuf[i - 1])) {
        line = myStringBuf + i;
        break;
      }
    }
  }
  echoString();
  myLastStringReadTime.setToNow();
  return line;
}

// Echoes the bytes read since myStringPosLast. Under auto echo it stops once escape bytes have
// been seen. Before the next echo after a completed line, it sends a line break.
void KvSocket::echoString() {
  if (!myStringAutoEcho && !myStringEcho) return;
  if (myStringHaveEchoed && myStringGotComplete) {
    write("\n\r", 2);
    myStringGotComplete = false;
  }
  if (myStringPos > myStringPosLast && (!myStringAutoEcho || !myStringGotEscapeChars)) {
    myStringHaveEchoed = true;
    write(myStringBuf + myStringPosLast, myStringPos - myStringPosLast);
    myStringPosLast = myStringPos;
  }
}

void KvSocket::clearPartialReadString() {
  ScopedLock lock(myReadStringMutex);
  myStringBuf[0] = '\0';
  myStringPos = 0;
  myStringPosLast = 0;
}

int KvSocket::comparePartialReadString(const char* str) {
  ScopedLock lock(myReadStringMutex);
  // Compares only the first strlen(str) bytes, so it tells whether the partial line begins with
  // str, with strncmp's sign convention.
  return strncmp(str, myStringBuf, strlen(str));
}

// Takes the first IPv4 result of getaddrinfo; the SOCK_STREAM hint keeps one entry per address
// instead of one per socket type. On failure, addr is zeroed and the reason goes to stderr.
bool KvSocket::hostAddr(const char* host, in_addr& addr) {
  addrinfo hints = addrinfo();
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    fprintf(stderr, "gethostbyname: %s\n", gai_strerror(rc));
    addr.s_addr = 0;
    return false;
  }
  addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

// Falls back to the dotted form when no name is registered, because NI_NAMEREQD makes a missing
// name an error; the result is always true. host must hold maxHostNameLen() bytes.
bool KvSocket::addrHost(in_addr& addr, char* host) {
  sockaddr_in sin = sockaddr_in();
  sin.sin_family = AF_INET;
  sin.sin_addr = addr;
  char name[NI_MAXHOST];
  if (::getnameinfo(asAddr(&sin), sizeof sin, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
    inet_ntop(AF_INET, &addr, name, sizeof name);
  // Cut to the caller's host buffer.
  snprintf(host, maxHostNameLen(), "%.*s", static_cast<int>(maxHostNameLen()) - 1, name);
  return true;
}

std::string KvSocket::getHostName() {
  char name[64] = "";
  return localHostName(name) ? name : "";
}

void KvSocket::inToA(in_addr* addr, char* buf) {
  inet_ntop(AF_INET, addr, buf, INET_ADDRSTRLEN);
}

// Casts to 16 bits first, so port 70000 becomes 4464 before the byte swap.
unsigned int KvSocket::hostToNetOrder(int port) {
  return htons(static_cast<uint16_t>(port));
}

unsigned int KvSocket::netToHostOrder(int port) {
  return ntohs(static_cast<uint16_t>(port));
}

void KvSocket::resetTracking() {
  mySends = 0;
  myBytesSent = 0;
  myRecvs = 0;
  myBytesRecvd = 0;
}
