#pragma once

#include <map>
#include <string>

#include "Lumo/KvDeviceConnection.h"

class KvSocket;

// A TCP stream to host:port over a KvSocket, non-blocking with no-delay once
// open so that small command packets leave at once. A connection attempt
// lasts at most the connect timeout, so an unreachable host cannot stall the
// caller for the kernel's minutes. A failed write, or a peer found closed by
// a read, closes the connection (statuses CLOSED and CLOSED_ON_ERROR), so
// the next use reports "not open".
//
// No lock: one owner at a time (see KvDeviceConnection).
class KvTcpConnection : public KvDeviceConnection {
 public:
  // Codes returned by open: the socket's own error numbers (KvSocket::Error).
  enum Open { OPEN_NET_FAIL = 1, OPEN_BAD_HOST = 2, OPEN_NO_ROUTE = 3, OPEN_CON_REFUSED = 4 };

  KvTcpConnection();
  ~KvTcpConnection() override;

  // Gathers until size bytes came or msWait ms passed. A peer found closed
  // ends the read at once: the bytes it had, or -1, and CLOSED_ON_ERROR.
  int read(char* data, unsigned int size, unsigned int msWait) override;
  // 0 when the socket cannot take data now.
  int write(const char* data, unsigned int size) override;
  int getStatus() const override { return myStatus; }
  bool openSimple() override;
  bool close() override;
  const char* getOpenMessage(int messageNumber) const override;
  KvTime getTimeRead(int index) const override;
  bool isTimeStamping() const override { return false; }

  // host: a name or dotted address (no ":port" suffix); NULL or empty is
  // this machine.
  void setPort(const char* host, int port);
  const char* getHost() const { return myHostName.c_str(); }
  int getPort() const { return myPortNum; }
  // setPort(host, port), then open().
  int open(const char* host, int port);
  // 0, an Open code, or -1 for a failure the socket gave no number for
  // (a host name that does not resolve among them).
  int open();

  // Uses socket from now on without owning it; an owned socket is deleted.
  void setSocket(KvSocket* socket);
  KvSocket* getSocket() const { return mySocket; }
  void setStatus(int status) { myStatus = status; }

  // ms a connection attempt may take (5000 at start).
  void setConnectTimeout(int ms) { myConnectTimeout = ms; }
  int getConnectTimeout() const { return myConnectTimeout; }

 private:
  // The socket's connect, bounded by myConnectTimeout; *error receives a
  // KvSocket::Error when it fails.
  bool connectSocket(int* error);
  bool peerClosed() const;
  int readAfterPeerClosed(unsigned int got);

  std::map<int, std::string> myStrMap;
  bool myOwnSocket;
  KvSocket* mySocket;
  int myStatus;
  std::string myHostName;
  int myPortNum;
  int myConnectTimeout;
};
