#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KvKroma_1_2;

namespace kvtest {

// One blob as the fake tracking server reports it (image pixels).
struct FakeBlob {
  int area = 0;
  int x = 0;
  int y = 0;
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// The test double of the Kroma colour-blob tracking server: a TCP listener
// on 127.0.0.1 serving one client at a time in its own thread. Each request
// byte '0' is answered with the report set last (any bytes, so tests can
// send truncated or garbled reports); '1' is counted as a quit request.
//
// Any thread may call any method.
class FakeKromaServer {
 public:
  FakeKromaServer();
  ~FakeKromaServer();
  FakeKromaServer(const FakeKromaServer&) = delete;
  FakeKromaServer& operator=(const FakeKromaServer&) = delete;

  // False when no listener could be set up; a test must fail then.
  bool start();
  int port() const { return myPort; }
  void setReport(const std::string& report);
  int reportRequests() const { return myReportRequests; }
  int reportsSent() const { return myReportsSent; }
  // Sets report, has client ask for it, waits until it was sent (so it waits
  // in the client's socket) and has client read it; client's result.
  bool deliver(KvKroma_1_2* client, const std::string& report);
  int quitRequests() const { return myQuitRequests; }
  // Closes the client's connection.
  void dropClient();

  // A well-formed report: channels (1 to 32) with their blobs, records in
  // channel order.
  static std::string report(const std::map<int, std::vector<FakeBlob>>& channels);
  // value in base-64 digits, a digit being its character code minus 1.
  static std::string number(int value, int digits);
  static std::string record(const FakeBlob& blob);

 private:
  void run();
  void serve(int client);

  std::mutex myMutex;  // guards myReport
  std::string myReport;
  int myListenFd;
  int myPort;
  std::atomic<int> myReportRequests{0};
  std::atomic<int> myReportsSent{0};
  std::atomic<int> myQuitRequests{0};
  std::atomic<bool> myDropRequested{false};
  std::atomic<bool> myStopping{false};
  std::thread myThread;  // last: it uses everything above
};

}  // namespace kvtest
