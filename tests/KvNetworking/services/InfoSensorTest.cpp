/*
 * Tests the sensor info service. KvServerInfoSensor answers getSensorList with a count and the
 * names of the robot's range devices. It answers getSensorCurrent and getSensorCumulative with one
 * reply per requested name. As read here, each reading reply is a 2-byte count (-1 for an unknown
 * name), then the name as sent, then each reading as a 4-byte x and a 4-byte y. The fixture builds
 * the robot and its devices before the server and service exist.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerInfoSensor.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/KvRobot.h"
#include "ServerAndClients.h"

namespace {

using kvtest::NetFrame;

// A robot with four range devices served on loopback; the sonar holds two readings.
class InfoSensor : public ::testing::Test {
 protected:
  InfoSensor() : myRobot(nullptr, true, false, true, false) {
    for (const char* name : {"sonar", "laser", "bumpers", "irs"}) {
      myDevices.emplace_back(new KvRangeDevice(10, 10, name, 5000, 0, 0, 0, false));
      myRobot.addRangeDevice(myDevices.back().get());
    }
    // The test expects 1234.5 and -0.6 to arrive as 1234 and -1.
    myDevices[0]->getCurrentRangeBuffer()->addReading(1234.5, -0.6);
    myDevices[0]->getCurrentRangeBuffer()->addReading(-20, 30);
    myDevices[1]->getCumulativeRangeBuffer()->addReading(7, 8);
  }
  ~InfoSensor() override {
    // Takes each device off the robot before myDevices frees it, so the robot holds no pointer to
    // a deleted device during the rest of teardown.
    for (auto& device : myDevices) myRobot.remRangeDevice(device.get());
  }

  // Packs every name as a string into one packet and waits for up to replies frames; an empty
  // names list sends a packet with no data.
  std::vector<NetFrame> ask(const char* request, const std::vector<std::string>& names,
                            size_t replies) {
    KvNetPacket packet;
    for (const std::string& name : names) packet.strToBuf(name.c_str());
    return myServed.client().ask(request, &packet, replies);
  }

  KvRobot myRobot;
  std::vector<std::unique_ptr<KvRangeDevice>> myDevices;
  kvtest::ServerAndClients myServed;
  // Declared last so the server and robot it points to already exist when it is built.
  KvServerInfoSensor mySensors{&myServed.server(), &myRobot};
};

TEST_F(InfoSensor, ListsTheDevicesInTheOrderTheyWereAdded) {
  ASSERT_TRUE(myServed.start());
  std::vector<NetFrame> list = myServed.client().ask("getSensorList");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].u2(), 4u);
  for (const char* name : {"sonar", "laser", "bumpers", "irs"}) EXPECT_EQ(list[0].str(), name);
  EXPECT_TRUE(list[0].atEnd());
}

TEST_F(InfoSensor, AnswersEachNameInRequestOrder) {
  ASSERT_TRUE(myServed.start());
  // Sonar holds 2 readings, "SONAR" gets -1 because names match case-sensitively, and bumpers has
  // no readings.
  std::vector<NetFrame> replies = ask("getSensorCurrent", {"sonar", "SONAR", "bumpers"}, 3);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].u2(), 2u);
  EXPECT_EQ(replies[0].str(), "sonar");
  EXPECT_EQ(static_cast<int32_t>(replies[0].u4()), 1234);
  EXPECT_EQ(static_cast<int32_t>(replies[0].u4()), -1);
  EXPECT_EQ(static_cast<int32_t>(replies[0].u4()), -20);
  EXPECT_EQ(static_cast<int32_t>(replies[0].u4()), 30);
  EXPECT_TRUE(replies[0].atEnd());
  EXPECT_EQ(static_cast<int16_t>(replies[1].u2()), -1) << "names keep their case";
  EXPECT_EQ(replies[1].str(), "SONAR");
  EXPECT_EQ(replies[2].u2(), 0u) << "an empty buffer";
  EXPECT_EQ(replies[2].str(), "bumpers");
  EXPECT_TRUE(replies[2].atEnd());
}

TEST_F(InfoSensor, CumulativeReadsTheCumulativeBuffer) {
  ASSERT_TRUE(myServed.start());
  std::vector<NetFrame> replies = ask("getSensorCumulative", {"laser", "nowhere"}, 2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].u2(), 1u);
  EXPECT_EQ(replies[0].str(), "laser");
  EXPECT_EQ(replies[0].u4(), 7u);
  EXPECT_EQ(replies[0].u4(), 8u);
  EXPECT_EQ(static_cast<int16_t>(replies[1].u2()), -1);
  EXPECT_EQ(replies[1].str(), "nowhere");
}

TEST_F(InfoSensor, AnEmptyRequestGetsNoReply) {
  ASSERT_TRUE(myServed.start());
  // With no names there is nothing to answer, so ask returns empty only after its whole timeout.
  EXPECT_TRUE(ask("getSensorCumulative", {}, 1).empty()) << "waited the whole timeout";
  std::vector<NetFrame> after = ask("getSensorCumulative", {"irs"}, 1);
  ASSERT_EQ(after.size(), 1u) << "and the service still answers";
  EXPECT_EQ(after[0].u2(), 0u);
}

TEST_F(InfoSensor, ABufferTooLargeForOnePacketIsCutToOne) {
  // 5000 readings take 40000 bytes; after the count and "crowd" 3998 fit.
  KvRangeDevice crowd(5000, 5000, "crowd", 5000, 0, 0, 0, false);
  for (int i = 0; i < 5000; ++i) {
    crowd.getCurrentRangeBuffer()->addReading(i, -i);
    crowd.getCumulativeRangeBuffer()->addReading(-i, i);
  }
  // Registered with the robot so the service can find it by name; removed at the end because crowd
  // is a local that is gone before the fixture's destructor runs.
  myRobot.addRangeDevice(&crowd);
  ASSERT_TRUE(myServed.start());
  for (const char* request : {"getSensorCurrent", "getSensorCumulative"}) {
    SCOPED_TRACE(request);
    std::vector<NetFrame> replies = ask(request, {"crowd"}, 1);
    ASSERT_EQ(replies.size(), 1u) << "a reply, not a refusal";
    EXPECT_EQ(replies[0].u2(), 3998u);
    EXPECT_EQ(replies[0].str(), "crowd");
    // Current readings were added as (i, -i) and cumulative ones as (-i, i), so sign flips the
    // expected pair; for i = 3 the current reply gives 3 then -3, the cumulative one -3 then 3.
    const int sign = std::string(request) == "getSensorCurrent" ? 1 : -1;
    for (int i = 0; i < 3998; ++i) {
      EXPECT_EQ(static_cast<int32_t>(replies[0].u4()), sign * i);
      EXPECT_EQ(static_cast<int32_t>(replies[0].u4()), -sign * i);
    }
    EXPECT_TRUE(replies[0].atEnd());
  }
  myRobot.remRangeDevice(&crowd);
}

}  // namespace
