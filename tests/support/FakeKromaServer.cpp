/*
 * A fake camera server on a loopback port. start binds port 0, reads back the port the system
 * chose, and starts a thread that serves one client at a time. The byte '0' asks for the current
 * report and '1' counts a quit; other bytes are ignored. deliver sets a report, has the client ask
 * for it, waits until it was sent, then lets the client parse it. report builds the wire text:
 * numbers in base 64 with 1 added to each digit.
 */
#include "FakeKromaServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Lumo/KvKroma_1_2.h"
#include "WaitUntil.h"

namespace kvtest {

namespace {

const int kPollMs = 5;

}  // namespace

FakeKromaServer::FakeKromaServer() : myListenFd(-1), myPort(0) {}

FakeKromaServer::~FakeKromaServer() {
  // The thread polls every 5 ms, so it sees the stop flag within one period; the listening socket
  // closes only after the join.
  myStopping = true;
  if (myThread.joinable()) myThread.join();
  if (myListenFd >= 0) close(myListenFd);
}

bool FakeKromaServer::start() {
  myListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (myListenFd < 0) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(myListenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(myListenFd, 1) != 0 ||
      getsockname(myListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  myPort = ntohs(address.sin_port);
  myThread = std::thread(&FakeKromaServer::run, this);
  return true;
}

void FakeKromaServer::setReport(const std::string& report) {
  std::lock_guard<std::mutex> lock(myMutex);
  myReport = report;
}

bool FakeKromaServer::deliver(KvKroma_1_2* client, const std::string& report) {
  setReport(report);
  // The count is taken before the request, so a report sent earlier can't end the wait.
  const int before = myReportsSent;
  if (!client->requestPacket()) return false;
  if (!waitUntil([&] { return myReportsSent > before; })) return false;
  return client->receiveBlobInfo();
}

void FakeKromaServer::dropClient() {
  // Takes effect within one poll period; run then closes the connection. A request made while no
  // client is served is cleared when the next client arrives.
  myDropRequested = true;
}

void FakeKromaServer::run() {
  while (!myStopping) {
    pollfd listener = {myListenFd, POLLIN, 0};
    if (poll(&listener, 1, kPollMs) != 1) continue;
    const int client = accept4(myListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    serve(client);
    close(client);
  }
}

void FakeKromaServer::serve(int client) {
  myDropRequested = false;
  while (!myStopping && !myDropRequested) {
    pollfd peer = {client, POLLIN, 0};
    if (poll(&peer, 1, kPollMs) != 1) continue;
    char byte;
    // End of file or a read error ends serving this client.
    if (read(client, &byte, 1) != 1) return;
    if (byte == '1') ++myQuitRequests;
    if (byte != '0') continue;
    ++myReportRequests;
    std::string report;
    {
      std::lock_guard<std::mutex> lock(myMutex);
      report = myReport;
    }
    // An empty report sends nothing but still counts as sent, so deliver does not hang; a send
    // error drops the client.
    if (!report.empty() && send(client, report.data(), report.size(), MSG_NOSIGNAL) < 0) return;
    ++myReportsSent;
  }
}

// Most significant digit first. For example, number(65, 2): 65 % 64 + 1 = 2 goes last, 65 / 64 = 1
// gives 2 first, so the bytes are 2, 2.
std::string FakeKromaServer::number(int value, int digits) {
  std::string text(static_cast<size_t>(digits), '\0');
  for (int i = digits - 1; i >= 0; i--) {
    text[static_cast<size_t>(i)] = static_cast<char>(value % 64 + 1);
    value /= 64;
  }
  return text;
}

std::string FakeKromaServer::record(const FakeBlob& blob) {
  return number(blob.area, 4) + number(blob.x, 2) + number(blob.y, 2) + number(blob.left, 2) +
         number(blob.right, 2) + number(blob.top, 2) + number(blob.bottom, 2);
}

std::string FakeKromaServer::report(const std::map<int, std::vector<FakeBlob>>& channels) {
  std::string header;
  std::string records;
  int index = 0;
  // Map keys outside 1..32 are ignored. Each channel's header holds the running record index and
  // its count. With two blobs on channel 1 and one on channel 3, the headers are (0,2), (2,0),
  // (2,1), then (3,0) for each channel left.
  for (int channel = 1; channel <= 32; channel++) {
    auto it = channels.find(channel);
    const int count = it == channels.end() ? 0 : static_cast<int>(it->second.size());
    header += number(index, 2) + number(count, 2);
    if (count == 0) continue;
    for (const FakeBlob& blob : it->second) records += record(blob);
    index += count;
  }
  return header + records;
}

}  // namespace kvtest
