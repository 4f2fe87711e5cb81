// A map of 1,000,000 points streamed by "getMapBinary" to 10 loopback clients
// at once, while an eleventh client polls a small request ("updateNumbers",
// as clients poll the robot's status) and times each reply.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerHandlerMap.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvTime.h"

namespace {

// Clients 0 to 9 stream the map; the Rig builds one more client, at index kStreamingClients, which
// polls.
const int kStreamingClients = 10;
const int kPoints = 1000000;

// Answers "updateNumbers" with a status-sized packet.
class StatusHandler : public KvFunctor2<KvServerClient*, KvNetPacket*> {
 public:
  void invoke() override {}
  void invoke(KvServerClient*) override {}
  // The reply carries ten 4-byte integers, 0 to 9, whatever the request held.
  void invoke(KvServerClient* client, KvNetPacket*) override {
    KvNetPacket reply;
    for (int i = 0; i < 10; ++i) reply.byte4ToBuf(i);
    client->sendPacketUdp(&reply);
  }
};

// Counts packets, and the packets without data that end a stream.
class Counter : public KvFunctor1<KvNetPacket*> {
 public:
  void invoke() override {}
  // A packet whose data length is 0 counts as the end of one stream, so a client's ends rises by
  // one per finished getMapBinary request.
  void invoke(KvNetPacket* packet) override {
    ++packets;
    if (packet->getDataLength() == 0) ++ends;
  }
  std::atomic<long> packets{0};
  std::atomic<long> ends{0};
};

// Builds the map, the server with its map handler and the status entry, then connects the clients.
// Each client has its own Counter, registered for both request names.
class Rig {
 public:
  Rig() {
    KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
    std::vector<KvPose> points;
    points.reserve(kPoints);
    // The points form a grid 10000 wide and 100 high, 10 mm apart: point 12345 lands at (23450,
    // 10).
    for (int i = 0; i < kPoints; ++i) points.push_back(KvPose(i % 10000 * 10.0, i / 10000 * 10.0));
    myMap.setPoints(&points, "", true, nullptr);
    myServer.reset(
        new KvServerBase(false, "Bench", false, "", "", false, false, false, true, true));
    myHandler.reset(new KvServerHandlerMap(myServer.get(), &myMap, KvServerHandlerMap::BOTH));
    myServer->addData("updateNumbers", "", &myStatus, "none", "", "", "RETURN_SINGLE");
    // Tries even ports from 27500 to 27898 until one opens. If none opens, the client connects
    // below fail and abort() ends the process.
    for (myPort = 27500; myPort < 27900 && !myServer->open(myPort, "127.0.0.1", false);
         myPort += 2) {
    }
    myServer->runAsync();
    // Uses <= so that 11 clients are made: the ten streamers and the poller.
    for (int i = 0; i <= kStreamingClients; ++i) {
      myClients.emplace_back(new KvClientBase);
      myCounters.emplace_back(new Counter);
      myClients.back()->setConnectTimeoutTime(5);
      if (!myClients.back()->blockingConnect("127.0.0.1", myPort, false, "", "")) abort();
      for (const char* name : {"getMapBinary", "updateNumbers"})
        myClients.back()->addHandler(name, myCounters.back().get());
    }
  }

  void pump() {
    // Every client's packets, and so every Counter, are handled here in the calling thread;
    // streams advance only while this runs.
    for (auto& client : myClients) client->loopOnce();
  }

  long streamsEnded() const {
    long ended = 0;
    // Leaves out the poller's counter, so only streaming clients count.
    for (int i = 0; i < kStreamingClients; ++i) ended += myCounters[i]->ends;
    return ended;
  }

  KvClientBase* client(int i) { return myClients[i].get(); }
  Counter* counter(int i) { return myCounters[i].get(); }

 private:
  KvMapSimple myMap;
  StatusHandler myStatus;
  std::unique_ptr<KvServerBase> myServer;
  std::unique_ptr<KvServerHandlerMap> myHandler;
  int myPort = 0;
  std::vector<std::unique_ptr<KvClientBase>> myClients;
  std::vector<std::unique_ptr<Counter>> myCounters;
};

// One iteration: all ten streams from request to end packet. Counters: the
// eleventh client's reply latency (mean and worst) while they ran.
void BM_MillionPointMapTo10Clients(benchmark::State& state) {
  Rig rig;
  KvClientBase* poller = rig.client(kStreamingClients);
  Counter* polled = rig.counter(kStreamingClients);
  double latencySum = 0;
  long polls = 0;
  double worst = 0;
  for (auto _ : state) {
    // Ends accumulate across iterations, so the wait below compares against the count taken before
    // this iteration's requests.
    const long endsBefore = rig.streamsEnded();
    for (int i = 0; i < kStreamingClients; ++i) rig.client(i)->requestOnce("getMapBinary");
    const KvTime started;
    // Each pass is one poll. Polling goes on until all ten streams have ended, and the streams
    // move forward only through the pumping inside the poll's wait.
    while (rig.streamsEnded() < endsBefore + kStreamingClients) {
      if (started.mSecSince() > 60000) {
        state.SkipWithError("the streams did not end");
        return;
      }
      const long before = polled->packets;
      const auto asked = std::chrono::steady_clock::now();
      poller->requestOnce("updateNumbers");
      std::chrono::duration<double, std::milli> waited(0);
      // A reply that never comes stops the wait at 5000 ms, and that poll counts as a latency of
      // about 5000 ms.
      while (polled->packets == before && waited.count() < 5000) {
        rig.pump();
        waited = std::chrono::steady_clock::now() - asked;
      }
      const double latency = waited.count();
      latencySum += latency;
      worst = std::max(worst, latency);
      ++polls;
    }
  }
  state.counters["pollReplyMeanMs"] = polls > 0 ? latencySum / polls : 0;
  state.counters["pollReplyWorstMs"] = worst;
  state.counters["polls"] = static_cast<double>(polls);
  // Each iteration delivers 10 × 1,000,000 points.
  state.SetItemsProcessed(state.iterations() * kStreamingClients * static_cast<long>(kPoints));
}
BENCHMARK(BM_MillionPointMapTo10Clients)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
