#include "Lumo/KvTcpConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvSocket.h"

namespace {

// The socket's error number for the errno of a failed connect.
int socketErrorOf(int err) {
  if (err == ENETUNREACH) return KvSocket::ConNoRoute;
  if (err == ECONNREFUSED) return KvSocket::ConRefused;
  return KvSocket::NetFail;
}

// ms from now to deadline, 0 once it has passed.
long msLeft(const KvTime& deadline) {
  return std::max(0L, deadline.mSecTo());
}

// Connects the non-blocking fd to peer: 0, or the errno of the failure
// (ETIMEDOUT when no answer came within timeoutMs).
int connectWithin(int fd, const sockaddr_in& peer, int timeoutMs) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  KvTime deadline;
  deadline.addMSec(timeoutMs);
  pollfd p = {fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(msLeft(deadline)));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno;
  if (ready == 0) return ETIMEDOUT;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace

KvTcpConnection::KvTcpConnection()
    : myStrMap{{OPEN_NET_FAIL, "Network failed."},
               {OPEN_BAD_HOST, "Could not find host."},
               {OPEN_NO_ROUTE, "No route to host."},
               {OPEN_CON_REFUSED, "Connection refused."}},
      myOwnSocket(true),
      mySocket(new KvSocket),
      myStatus(NEVER_OPENED),
      myPortNum(0),
      myConnectTimeout(5000) {}

KvTcpConnection::~KvTcpConnection() {
  if (myOwnSocket) delete mySocket;
}

void KvTcpConnection::setSocket(KvSocket* socket) {
  if (myOwnSocket) delete mySocket;
  mySocket = socket;
  myOwnSocket = false;
}

void KvTcpConnection::setPort(const char* host, int port) {
  myHostName = host != nullptr ? host : "";
  myPortNum = port;
}

int KvTcpConnection::open(const char* host, int port) {
  setPort(host, port);
  return open();
}

bool KvTcpConnection::openSimple() {
  return open() == 0;
}

int KvTcpConnection::open() {
  KvSocket::init();
  // A reopen must not leak the descriptor of the previous connection.
  mySocket->close();
  int error = KvSocket::NoErr;
  if (connectSocket(&error)) {
    myStatus = OPEN;
    mySocket->setNoDelay(true);
    return 0;
  }
  myStatus = OPEN_FAILED;
  if (error >= OPEN_NET_FAIL && error <= OPEN_CON_REFUSED) return error;
  if (error == KvSocket::NoErr) KvLog::log(KvLog::Terse, "KvTcpConnection::open: No error!\n");
  return -1;
}

bool KvTcpConnection::connectSocket(int* error) {
  const std::string host = myHostName.empty() ? KvSocket::getHostName() : myHostName;
  if (host.empty()) {
    *error = KvSocket::ConBadHost;
    return false;
  }
  sockaddr_in peer = sockaddr_in();
  // "name:port" overrides the port, as the socket's own connect does.
  if (!KvSocket::resolve(host.c_str(), myPortNum, &peer)) {
    // As the socket's connect: a name that does not resolve has no number.
    *error = KvSocket::NoErr;
    return false;
  }
  if (!mySocket->create(KvSocket::TCP) || !mySocket->setNonBlock()) {
    *error = mySocket->getError();
    mySocket->close();
    return false;
  }
  const int err = connectWithin(mySocket->getFD(), peer, myConnectTimeout);
  if (err == 0) {
    *mySocket->sockAddrIn() = peer;
    char ip[INET_ADDRSTRLEN];
    KvSocket::inToA(&peer.sin_addr, ip);
    mySocket->setIPString(ip);
    return true;
  }
  if (err == ETIMEDOUT)
    KvLog::log(KvLog::Terse, "KvTcpConnection::open: No answer from '%s' port %d within %d ms.",
               KvLogText::escape(host.c_str()).c_str(), myPortNum, myConnectTimeout);
  *error = socketErrorOf(err);
  mySocket->close();
  return false;
}

bool KvTcpConnection::close() {
  myStatus = CLOSED;
  return mySocket->close();
}

const char* KvTcpConnection::getOpenMessage(int messageNumber) const {
  return findText(myStrMap, messageNumber);
}

KvTime KvTcpConnection::getTimeRead(int) const {
  return KvTime();
}

int KvTcpConnection::read(char* data, unsigned int size, unsigned int msWait) {
  if (myStatus != OPEN) {
    KvLog::log(KvLog::Terse, "KvTcpConnection::read: Attempt to use port that is not open.");
    return -1;
  }
  KvTime deadline;
  deadline.addMSec(msWait);
  unsigned int got = 0;
  do {
    const int n =
        mySocket->read(data + got, size - got, static_cast<unsigned int>(msLeft(deadline)));
    if (n > 0)
      got += static_cast<unsigned int>(n);
    else if (n == 0 && peerClosed())
      return readAfterPeerClosed(got);
  } while (got < size && deadline.mSecTo() > 0);
  return static_cast<int>(got);
}

bool KvTcpConnection::peerClosed() const {
  // A socket read of 0 also means "nothing within the wait"; a peek that
  // finds the end of the stream tells the two apart.
  char byte;
  return ::recv(mySocket->getFD(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

int KvTcpConnection::readAfterPeerClosed(unsigned int got) {
  // Waiting on a closed stream would only spin until the deadline.
  KvLog::log(KvLog::Terse, "KvTcpConnection::read: The other end closed the connection.");
  close();
  myStatus = CLOSED_ON_ERROR;
  return got > 0 ? static_cast<int>(got) : -1;
}

int KvTcpConnection::write(const char* data, unsigned int size) {
  if (myStatus != OPEN) {
    KvLog::log(KvLog::Terse, "KvTcpConnection::write: Attempt to use port that is not open.");
    return -1;
  }
  const int n = mySocket->write(data, size);
  if (n >= 0) return n;
  KvLog::log(KvLog::Terse, "KvTcpConnection::write: Write failed, closing connection.");
  close();
  return -1;
}
