/*
 * Tests for KvUrg. The first tests cover the request string and reading angles that setParams
 * derives, refusal of bad params, and two-character value decoding. UrgOnLine then runs the driver
 * on a serial connection to a scripted FakeLaser. It checks the version and baud handshake, the
 * illumination reply, scan decoding, a scan cut short, disconnect and failed connects. Callbacks
 * from the driver's thread only bump atomic counters, which the tests poll with waitUntil.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "FakeLaser.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "WaitUntil.h"

namespace {

using kvtest::FakeLaser;
using kvtest::waitUntil;

TEST(Urg, AnglesGiveTheRequestAndTheReadings) {
  struct Case {
    double start, end, increment;
    bool flipped;
    const char* request;
    size_t readings;
    double firstAngle, lastAngle;
  };
  // Over 270 degrees and 768 steps a step is 0.3515625 degrees, and an increment of 1.0 clusters 3
  // steps, giving 256 readings. The first centre is 135 - 1.5 × 0.3515625 = 134.47265625. Flipping
  // mirrors the angles. A zero-width span yields no readings.
  const Case cases[] = {
      {-135, 135, 1.0, false, "G00076803\n", 256, 134.47265625, -134.47265625},
      {-135, 135, 1.0, true, "G00076803\n", 256, -134.47265625, 134.47265625},
      {-90, 90, 0.5, false, "G12864001\n", 512, 90, -89.6484375},
      {0, 0, 1.0, false, "G38438403\n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    KvUrg urg(1);
    ASSERT_TRUE(urg.setParams(c.start, c.end, c.increment, c.flipped));
    EXPECT_EQ(urg.getRequestString(), c.request);
    const std::list<KvSensorReading*>* readings = urg.getRawReadings();
    ASSERT_EQ(readings->size(), c.readings);
    if (c.readings == 0) continue;
    EXPECT_DOUBLE_EQ(readings->front()->getSensorTh(), c.firstAngle);
    EXPECT_DOUBLE_EQ(readings->back()->getSensorTh(), c.lastAngle);
  }
}

TEST(Urg, RefusesBadParamsAndKeepsTheOldRequest) {
  KvUrg urg(1);
  kvtest::LogCapture log;
  // Every call here is refused, and the request stays the one the fresh driver had.
  EXPECT_FALSE(urg.setParams(-135, 136, 1, false));
  EXPECT_FALSE(urg.setParams(-90, 90, -1, false));
  // The rejects are an end past step 768, a start after the end, and a cluster count of 0.
  EXPECT_FALSE(urg.setParamsBySteps(0, 769, 1, false));
  EXPECT_FALSE(urg.setParamsBySteps(10, 5, 1, false));
  EXPECT_FALSE(urg.setParamsBySteps(0, 768, 0, false));
  EXPECT_TRUE(
      log.hasLine("urg_1::setParams: Bad params (starting -135 ending 136 clusterCount 1)"));
  EXPECT_TRUE(
      log.hasLine("urg_1::setParamsBySteps: Bad params (starting 0 ending 768 clusterCount 0)"));
  EXPECT_EQ(urg.getRequestString(), "G00076803\n");
  EXPECT_EQ(urg.getRawReadings()->size(), 256u);
}

TEST(Urg, DecodesTwoCharacterValues) {
  struct Case {
    const char* pair;
    int value;
  };
  // '0C' comes back as 4096, like '00', while '0D' gives 20. That 4096 is the same value the error
  // code in ConnectsAndDecodesScans reads back as, and 'oo' gives the 4095 maximum.
  const Case cases[] = {{"00", 4096}, {"0C", 4096}, {"0D", 20}, {"?o", 1023}, {"oo", 4095}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pair);
    EXPECT_EQ(KvUrg::decodeValue(c.pair[0], c.pair[1]), c.value);
  }
}

// The driver against a scripted URG on a pseudo-terminal.
class UrgOnLine : public testing::Test {
 public:
  // The short line wait and baud sleep keep the timeouts in these tests brief.
  void SetUp() override {
    ASSERT_TRUE(fake.isOpen());
    ASSERT_EQ(conn.open(fake.path().c_str()), 0);
    urg.setDeviceConnection(&conn);
    KvUrg::Timing timing;
    timing.lineWait = 500;
    timing.baudSleep = 20;
    urg.setTiming(timing);
    urg.addConnectCB(&onConnect);
    urg.addFailedConnectCB(&onFailed);
    urg.addDataCB(&onData);
  }

  // Answers the version request before and after the baud change.
  bool answerVersion(const std::vector<std::string>& information) {
    // The version is asked before and after the baud request, and the fake answers it again at the
    // new rate.
    return fake.expect("V\n") && fake.send("V\n0\n") && fake.expect("S0576007654321\n") &&
           fake.expect("V\n") && fake.send(FakeLaser::urgVersionReply(information));
  }

  const std::vector<std::string> kInformation = {"VEND:Hokuyo",   "PROD:URG-04LX", "FIRM:3.3",
                                                 "PROT:SCIP 1.1", "SERI:H0001",    "STAT:ok"};
  FakeLaser fake;
  KvSerialConnection conn;
  // These are atomic because the callbacks run on the driver's thread while the test reads them.
  std::atomic<int> connects{0}, failures{0}, scans{0};
  kvtest::LambdaFunctor onConnect{[this] { ++connects; }};
  kvtest::LambdaFunctor onFailed{[this] { ++failures; }};
  kvtest::LambdaFunctor onData{[this] { ++scans; }};
  KvUrg urg{1};  // last: its thread uses the members above
};

TEST_F(UrgOnLine, ConnectsAndDecodesScans) {
  ASSERT_TRUE(urg.asyncConnect());
  ASSERT_TRUE(answerVersion(kInformation));
  // The illumination request comes only after the second version reply.
  ASSERT_TRUE(fake.expect("L1\n"));
  ASSERT_TRUE(fake.send("L1\n0\n\n"));
  // The connected flag is set before the connect callbacks run.
  ASSERT_TRUE(waitUntil([&] { return urg.isConnected() && connects == 1; }));
  EXPECT_EQ(conn.getBaud(), 57600);
  EXPECT_STREQ(urg.getVendor(), "Hokuyo");
  EXPECT_STREQ(urg.getProduct(), "URG-04LX");
  EXPECT_STREQ(urg.getSerialNumber(), "H0001");
  EXPECT_STREQ(urg.getStat(), "ok");
  // The absolute maximum range is 4095, one below the 4096 that error codes decode to.
  EXPECT_EQ(urg.getAbsoluteMaxRange(), 4095u);

  std::vector<int> values(256, 1500);
  values[0] = 3;  // an error code of the sensor: no reading
  values[255] = 4000;
  ASSERT_TRUE(fake.expect("G00076803\n"));
  ASSERT_TRUE(fake.send(FakeLaser::urgScanReply("G00076803\n", values)));
  ASSERT_TRUE(waitUntil([&] { return scans == 1; }));
  urg.lockDevice();
  // The error code in the first slot reads as 4096.
  EXPECT_EQ(urg.getRawReadings()->front()->getRange(), 4096u);
  EXPECT_EQ(urg.getRawReadings()->back()->getRange(), 4000u);
  EXPECT_FALSE(urg.getCurrentBuffer()->empty());
  urg.unlockDevice();

  // A scan cut off by a silence is dropped; the connection stays.
  ASSERT_TRUE(fake.expect("G00076803\n"));
  // One value and then silence: after the 500 ms line wait the scan is dropped, and the next
  // request follows within 2 s.
  ASSERT_TRUE(fake.send("G00076803\n0\n" + FakeLaser::urgValue(1000) + "\n"));
  ASSERT_TRUE(fake.expect("G00076803\n", 2000));
  EXPECT_TRUE(urg.isConnected());
  EXPECT_EQ(scans, 1);

  EXPECT_TRUE(urg.disconnect());
  EXPECT_TRUE(fake.expect("S0192007654321\n"));
  EXPECT_FALSE(urg.isConnected());
}

// The information keys are read whatever their letter case.
TEST_F(UrgOnLine, InformationKeysIgnoreCase) {
  ASSERT_TRUE(urg.asyncConnect());
  ASSERT_TRUE(answerVersion(
      {"vend:Hokuyo", "Prod:URG-04LX", "firm:3.3", "pRoT:SCIP 1.1", "seri:H0001", "stat:ok"}));
  ASSERT_TRUE(fake.expect("L1\n"));
  ASSERT_TRUE(fake.send("L1\n0\n\n"));
  ASSERT_TRUE(waitUntil([&] { return urg.isConnected() && connects == 1; }));
  EXPECT_EQ(failures, 0);
  EXPECT_STREQ(urg.getVendor(), "Hokuyo");
  EXPECT_STREQ(urg.getProduct(), "URG-04LX");
  EXPECT_STREQ(urg.getSerialNumber(), "H0001");
  EXPECT_STREQ(urg.getStat(), "ok");
  EXPECT_TRUE(urg.disconnect());
}

TEST_F(UrgOnLine, FaultyAnswersFailTheConnection) {
  struct Case {
    const char* name;
    std::function<bool(UrgOnLine*)> script;
    const char* message;
  };
  const Case cases[] = {
      {"bad status", [](UrgOnLine* t) { return t->fake.expect("V\n") && t->fake.send("V\n1\n"); },
       "urg_1::blockingConnect: Bad status on version response"},
      {"missing vendor",
       [](UrgOnLine* t) {
         return t->answerVersion({"PROD:URG-04LX", "FIRM:3.3", "PROT:SCIP 1.1", "SERI:H0001"});
       },
       "urg_1::blockingConnect: Missing information in version response"},
      {"no illumination",
       [](UrgOnLine* t) {
         return t->answerVersion(t->kInformation) && t->fake.expect("L1\n") &&
                t->fake.send("L1\n0\nextra\n");
       },
       "urg_1::blockingConnect: Extra stuff on laser illumination response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = failures;
    kvtest::LogCapture log;
    ASSERT_TRUE(urg.asyncConnect());
    ASSERT_TRUE(c.script(this));
    ASSERT_TRUE(waitUntil([&] { return failures == before + 1; }));
    EXPECT_TRUE(log.hasLine(c.message));
    EXPECT_FALSE(urg.isConnected());
    // The port is set back to 19200 and the fake's pending input is drained, so each case starts
    // its handshake from the same state.
    ASSERT_TRUE(conn.setBaud(19200));
    fake.pending();
  }
  EXPECT_EQ(connects, 0);
}

TEST_F(UrgOnLine, RefusesABaudRateThePlatformLacks) {
  // The choice is accepted, but the serial layer has no baud for 250000, so the connect fails.
  ASSERT_TRUE(urg.chooseStartingBaud("250000"));
  kvtest::LogCapture log;
  EXPECT_FALSE(urg.blockingConnect());
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(log.hasLine("KvSerialConnection::rateToBaud: Did not know baud for rate 250000."));
  EXPECT_TRUE(
      log.hasLine("urg_1::blockingConnect: Could not set the port to the chosen baud rate"));
  // Nothing reaches the fake, because the failure comes before anything is sent.
  EXPECT_TRUE(fake.expectSilence(50));
}

}  // namespace
