/*
 * Tests KvServerHandlerCommMonitor: how it replaces small heartbeat intervals, its TCP and UDP
 * acknowledgements, and heartbeat timing. Each test builds its own server, client and monitor.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerHandlerCommMonitor.h"
#include "ServerAndClients.h"

namespace {

using kvtest::NetFrame;

// Uses a fresh server for each call and returns 0 when the server fails to start or the reply
// count is wrong. No case expects 0, so such failures show up as mismatches.
uint32_t intervalOf(int requested) {
  kvtest::ServerAndClients served;
  KvServerHandlerCommMonitor monitor(&served.server(), requested);
  if (!served.start()) return 0;
  std::vector<NetFrame> reply = served.client().ask("getHeartbeatInterval");
  return reply.size() == 1 ? reply[0].u4() : 0;
}

TEST(CommMonitor, ReplacesIntervalsBelow100By500) {
  const struct {
    int requested;
    uint32_t used;
  } cases[] = {{99, 500}, {100, 100}, {0, 500}, {-5, 500}, {1000, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(intervalOf(c.requested), c.used);
  }
}

TEST(CommMonitor, AcknowledgesOnTheChannelAskedFor) {
  // In both client modes each request must get exactly one reply, with no data.
  for (bool tcpOnly : {false, true}) {
    SCOPED_TRACE(tcpOnly ? "client works by TCP only" : "client with UDP");
    kvtest::ServerAndClients served;
    KvServerHandlerCommMonitor monitor(&served.server(), 500);
    ASSERT_TRUE(served.start(tcpOnly));
    std::vector<NetFrame> tcp = served.client().ask("ackCommTcp");
    ASSERT_EQ(tcp.size(), 1u);
    EXPECT_TRUE(tcp[0].data.empty());
    for (const char* name : {"ackCommUdp"}) served.client().collect(name);
    ASSERT_TRUE(served.client().base().requestOnceUdp("ackCommUdp"));
    std::vector<NetFrame> udp = served.client().waitFor("ackCommUdp", 1);
    ASSERT_EQ(udp.size(), 1u);
    EXPECT_TRUE(udp[0].data.empty());
  }
}

TEST(CommMonitor, HeartbeatsComeAtTheIntervalOnlyToClientsThatAsked) {
  kvtest::ServerAndClients served;
  KvServerHandlerCommMonitor monitor(&served.server(), 100);
  ASSERT_TRUE(served.start());
  for (const char* name : {"heartbeatTcp", "heartbeatUdp"}) served.client().collect(name);
  // Only the TCP heartbeat gets a standing request.
  ASSERT_TRUE(served.client().base().request("heartbeatTcp", -1));
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(served.client().waitFor("heartbeatTcp", 1, 2000).size(), 1u);
    arrivals.push_back(std::chrono::steady_clock::now());
  }
  // At a 100 ms interval, a gap of at least 60 ms leaves room for timing jitter.
  for (size_t i = 1; i < arrivals.size(); ++i)
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1])
                  .count(),
              60)
        << "heartbeats are about one interval apart";
  // The UDP heartbeat was collected but never requested, so nothing may arrive for it.
  EXPECT_TRUE(served.client().take("heartbeatUdp").empty()) << "nobody asked for the UDP heartbeat";
}

}  // namespace
