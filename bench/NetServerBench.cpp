// The server under load from loopback clients: request round trips, the
// fan-out of one broadcast to 100 clients, and what 100 clients each holding
// a 10 Hz standing request cost the server in CPU time.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <vector>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvUtil.h"

namespace {

const int kClients = 100;

// Calls a function with the client and packet of a request.
class Handler : public KvFunctor2<KvServerClient*, KvNetPacket*> {
 public:
  explicit Handler(void (*body)(KvServerClient*, KvNetPacket*)) : myBody(body) {}
  void invoke() override {}
  void invoke(KvServerClient*) override {}
  void invoke(KvServerClient* client, KvNetPacket* packet) override { myBody(client, packet); }

 private:
  void (*myBody)(KvServerClient*, KvNetPacket*);
};

// Counts the replies a client receives.
class Counter : public KvFunctor1<KvNetPacket*> {
 public:
  void invoke() override {}
  void invoke(KvNetPacket*) override { ++count; }
  std::atomic<long> count{0};
};

void echo(KvServerClient* client, KvNetPacket* packet) {
  KvNetPacket reply;
  reply.uByte4ToBuf(packet->bufToUByte4());
  client->sendPacketTcp(&reply);
}

void status(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply;
  for (int i = 0; i < 10; ++i) reply.byte4ToBuf(i);  // a robot status of 40 bytes
  client->sendPacketUdp(&reply);
}

void nothing(KvServerClient*, KvNetPacket*) {}

double processCpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// A server as the program makes it, on a loopback port, with clients that
// the benchmark thread drives itself (no client threads).
class Rig {
 public:
  explicit Rig(int clients) : myEcho(echo), myStatus(status), myNews(nothing) {
    KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
    myServer.reset(
        new KvServerBase(false, "Bench", false, "", "", false, false, false, true, true));
    myServer->addData("echo", "", &myEcho, "", "", "", "RETURN_SINGLE");
    myServer->addData("status", "", &myStatus, "", "", "", "RETURN_SINGLE");
    myServer->addData("news", "", &myNews, "", "", "", "RETURN_SINGLE");
    for (myPort = 27000; myPort < 27400 && !myServer->open(myPort, "127.0.0.1", false);
         myPort += 2) {
    }
    myServer->runAsync();
    for (int i = 0; i < clients; ++i) {
      myClients.emplace_back(new KvClientBase);
      myCounters.emplace_back(new Counter);
      myClients.back()->setConnectTimeoutTime(5);
      if (!myClients.back()->blockingConnect("127.0.0.1", myPort, false, "", "")) abort();
      for (const char* name : {"echo", "status", "news"})
        myClients.back()->addHandler(name, myCounters.back().get());
    }
  }

  // One pass of every client's cycle.
  void pump() {
    for (auto& client : myClients) client->loopOnce();
  }

  // Pumps for ms, so that what the clients queued reaches the server.
  void settle(unsigned int ms) {
    for (unsigned int i = 0; i < ms; ++i) {
      pump();
      KvUtil::sleep(1);
    }
  }

  // Pumps until count more replies arrived; false after 5 s.
  bool awaitReplies(long target) {
    const KvTime started;
    while (received() < target) {
      if (started.mSecSince() > 5000) return false;
      pump();
    }
    return true;
  }

  long received() const {
    long total = 0;
    for (const auto& counter : myCounters) total += counter->count;
    return total;
  }

  KvServerBase* server() { return myServer.get(); }
  KvClientBase* client(int i) { return myClients[i].get(); }

 private:
  Handler myEcho;
  Handler myStatus;
  Handler myNews;
  std::unique_ptr<KvServerBase> myServer;
  int myPort = 0;
  std::vector<std::unique_ptr<KvClientBase>> myClients;
  std::vector<std::unique_ptr<Counter>> myCounters;
};

// Requests in flight from one client, 50 at a time.
void BM_RequestsPerSecond(benchmark::State& state) {
  Rig rig(1);
  KvClientBase* client = rig.client(0);
  const unsigned int echoCommand = client->findCommandFromName("echo");
  long done = 0;
  for (auto _ : state) {
    const long target = rig.received() + 50;
    for (int i = 0; i < 50; ++i) {
      KvNetPacket request;
      request.uByte4ToBuf(static_cast<uint32_t>(i));
      client->requestOnce(echoCommand, &request);
    }
    if (!rig.awaitReplies(target)) {
      state.SkipWithError("replies did not arrive");
      return;
    }
    done += 50;
  }
  state.SetItemsProcessed(done);
}
BENCHMARK(BM_RequestsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

// One broadcast until all 100 clients holding a request for it have it.
void BM_BroadcastFanOut100(benchmark::State& state) {
  Rig rig(kClients);
  for (int i = 0; i < kClients; ++i) rig.client(i)->request("news", -1);
  rig.settle(500);
  long deliveries = 0;
  for (auto _ : state) {
    const long target = rig.received() + kClients;
    KvNetPacket news;
    news.uByte4ToBuf(1);
    rig.server()->broadcastPacketTcp(&news, "news");
    if (!rig.awaitReplies(target)) {
      state.SkipWithError("broadcast did not reach every client");
      return;
    }
    deliveries += kClients;
  }
  state.SetItemsProcessed(deliveries);
}
BENCHMARK(BM_BroadcastFanOut100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 100 clients each holding "status" every 100 ms; the server's CPU time is
// the process's less the benchmark thread's, which drives the clients.
void BM_StandingRequests100At10Hz(benchmark::State& state) {
  Rig rig(kClients);
  for (int i = 0; i < kClients; ++i) rig.client(i)->request("status", 100);
  rig.settle(500);
  double serverCpu = 0;
  double wall = 0;
  long replies = 0;
  for (auto _ : state) {
    const double processStart = processCpuSeconds();
    const double threadStart = threadCpuSeconds();
    const long receivedStart = rig.received();
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < 300; ++i) {  // 3 s
      rig.pump();
      KvUtil::sleep(10);
    }
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    serverCpu += (processCpuSeconds() - processStart) - (threadCpuSeconds() - threadStart);
    wall += (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    replies += rig.received() - receivedStart;
  }
  state.counters["server_cores"] = serverCpu / wall;
  state.counters["replies_per_s"] = replies / wall;
}
BENCHMARK(BM_StandingRequests100At10Hz)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
