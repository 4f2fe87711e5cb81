/*
 * Exercises a map-serving handler through a live server and client. It covers the text, binary and
 * multi-scan map streams, goals, the map name and identity, map replacement and reloading, and
 * queueing under load. Streams are read packet by packet until an empty packet, then reduced by
 * shape() to keywords, "#n" run markers and "END", and by body() to the part from the first data
 * keyword on. A "ping" request registered beside the handler is answered in request order, so its
 * reply shows that earlier requests were handled. OwnedMap loads maps through the global
 * configuration's Files/Map parameter, so that the handler owns them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerHandlerMap.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvLineSegment.h"
#include "Lumo/KvMapObject.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/LumoCore.h"
#include "ServerAndClients.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using kvtest::NetFrame;

// The points have x from 0 to count-1 and y of 7. A count of 2 gives (0, 7) and (1, 7), which the
// text map sends as "0 7" and "1 7".
std::vector<KvPose> pointsAlongX(size_t count) {
  std::vector<KvPose> points;
  for (size_t i = 0; i < count; ++i) points.push_back(KvPose(static_cast<double>(i), 7));
  return points;
}

// A served map and a client; the handler is made by each test.
class HandlerMap : public ::testing::Test {
 protected:
  // A request may still be under way when a test ends: the server's threads
  // stop before the handler goes.
  ~HandlerMap() override { myServed.server().close(); }

  // The server also answers "ping", in request order: its reply means the
  // requests before it have been handled.
  void start(KvServerHandlerMap::DataToSend data = KvServerHandlerMap::BOTH,
             KvMapInterface* map = nullptr) {
    // Registered before the handler, with an empty reply, so a test can wait for ping to know
    // every request sent before it has reached the server.
    myServed.server().addData("ping", "", &myPing, "none", "none", "", "RETURN_SINGLE");
    // map may be null; the first test serves no map at all.
    myHandler.reset(new KvServerHandlerMap(&myServed.server(), map, data));
    ASSERT_TRUE(myServed.start());
  }

  // Loads a map of one point (1, name) into map from a file of dir.
  static bool reload(kvtest::TempDir* dir, KvMapSimple* map, const char* name) {
    // The name doubles as the point's y, so it must be a number, as "1" to "6" are; the line "1
    // <name>" is then a point.
    const std::string file = dir->write(name, std::string("2D-Map\nDATA\n1 ") + name + "\n");
    return map->readFile(file.c_str(), nullptr, 0, nullptr, 0);
  }

  std::vector<NetFrame> stream(const std::string& name, KvNetPacket* request = nullptr) {
    return streamOf(&myServed, name, request);
  }

  // The packets of one stream, up to the one without data.
  static std::vector<NetFrame> streamOf(kvtest::ServerAndClients* served, const std::string& name,
                                        KvNetPacket* request = nullptr) {
    // The first call gets the first reply. Each later call waits for one more packet until the
    // last one has no data; a timeout ends the loop with what has come so far.
    std::vector<NetFrame> all = served->client().ask(name, request);
    while (!all.empty() && !all.back().data.empty()) {
      std::vector<NetFrame> more = served->client().waitFor(name, 1);
      if (more.empty()) break;
      all.insert(all.end(), more.begin(), more.end());
    }
    return all;
  }

  // The count of a point or line packet, -1 for any other packet.
  static int runCount(const NetFrame& frame) {
    // A run packet is a four-byte count n, then n points of two four-byte values or n lines of
    // four. For 1000 points that is 4 + 8000 = 8004 bytes, and a count of 0 in four bytes reads as
    // "#0".
    if (frame.data.size() < 4) return -1;
    // Reads from a copy, so the frame passed in keeps its position.
    const size_t n = NetFrame(frame).u4();
    return frame.data.size() == 4 + 8 * n || frame.data.size() == 4 + 16 * n ? static_cast<int>(n)
                                                                             : -1;
  }

  // The texts of a stream's text packets, "#n" for a run packet of n.
  static std::vector<std::string> shape(std::vector<NetFrame> frames) {
    std::vector<std::string> result;
    for (NetFrame& frame : frames) {
      if (frame.data.empty())
        result.push_back("END");
      else if (runCount(frame) >= 0)
        result.push_back("#" + std::to_string(runCount(frame)));
      else
        result.push_back(frame.str());
    }
    return result;
  }

  // The part of a stream's shape from its first data keyword on.
  static std::vector<std::string> body(const std::vector<std::string>& shape) {
    // The first keyword is LINES, DATA or a scan-prefixed one holding '_', such as "Sonar_LINES".
    // Everything before it is the header.
    for (size_t i = 0; i < shape.size(); ++i)
      if (shape[i] == "LINES" || shape[i] == "DATA" || shape[i].find('_') != std::string::npos)
        return std::vector<std::string>(shape.begin() + i, shape.end());
    return {};
  }

  KvMapSimple myMap;
  // Replies with an empty packet; only the reply's arrival matters.
  kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*> myPing{
      [](KvServerClient* client, KvNetPacket*) {
        KvNetPacket reply;
        client->sendPacketTcp(&reply);
      }};
  kvtest::ServerAndClients myServed;
  std::unique_ptr<KvServerHandlerMap> myHandler;
};

// Each map stream answers with one packet holding only a zero byte, an empty string, and no end
// packet. Goals come back as an empty packet, and the name and identity as empty strings.
TEST_F(HandlerMap, WithoutAMapEveryAnswerIsEmpty) {
  start();
  for (const char* request : {"getMap", "getMapBinary", "getMapMultiScans"}) {
    SCOPED_TRACE(request);
    std::vector<NetFrame> reply = myServed.client().ask(request);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].data, std::vector<unsigned char>{0}) << "one empty string, no end packet";
  }
  std::vector<NetFrame> name = myServed.client().ask("getMapName");
  ASSERT_EQ(name.size(), 1u);
  EXPECT_EQ(name[0].str(), "");
  std::vector<NetFrame> goals = myServed.client().ask("getGoals");
  ASSERT_EQ(goals.size(), 1u);
  EXPECT_TRUE(goals[0].data.empty());
  std::vector<NetFrame> id = myServed.client().ask("getMapId");
  ASSERT_EQ(id.size(), 1u);
  EXPECT_EQ(id[0].str(), "") << "an empty identity";
}

// 1001 points give one run of 1000 and one of 1, then a run of 0 that closes the points. Point 0
// is replaced so that the rounding can be checked in the first run.
TEST_F(HandlerMap, BinaryMapSendsPointsAThousandToAPacket) {
  std::vector<KvPose> points = pointsAlongX(1001);
  points[0] = KvPose(10.5, -10.5);
  myMap.setPoints(&points, "", false, nullptr);
  start(KvServerHandlerMap::BOTH, &myMap);
  std::vector<NetFrame> frames = stream("getMapBinary");
  const std::vector<std::string> expected = {"DATA", "#1000", "#1", "#0", "END"};
  EXPECT_EQ(body(shape(frames)), expected) << "no lines, so no LINES";
  ASSERT_GE(frames.size(), 4u);
  // The last four shapes are #1000, #1, #0 and END, so this frame is the run of 1000, which holds
  // the replaced point.
  NetFrame first = frames[frames.size() - 4];
  bool found = false;
  // The count comes first, then each point's x and y. Coordinates go to the integer below them:
  // 10.5 to 10 and -10.5 to -11.
  for (uint32_t i = first.u4(); i > 0; --i) {
    const int32_t x = static_cast<int32_t>(first.u4());
    const int32_t y = static_cast<int32_t>(first.u4());
    found = found || (x == 10 && y == -11);
  }
  EXPECT_TRUE(found) << "10.5, -10.5 is sent as 10, -11";
  EXPECT_EQ(shape(frames).front(), "2D-Map") << "the header comes first";
}

// BOTH sends lines then points; POINTS sends only the DATA block; LINES sends its lines, then DATA
// with an empty string in place of point runs. Each case gets its own server and handler.
TEST_F(HandlerMap, BinaryMapSendsOnlyTheDataItWasBuiltFor) {
  std::vector<KvPose> points = pointsAlongX(1000);
  std::vector<KvLineSegment> lines = {KvLineSegment(0, 0, 10, 0), KvLineSegment(1, 1, 2, 2)};
  myMap.setPoints(&points, "", false, nullptr);
  myMap.setLines(&lines, "", false, nullptr);
  const struct {
    KvServerHandlerMap::DataToSend data;
    std::vector<std::string> body;
  } cases[] = {
      {KvServerHandlerMap::BOTH, {"LINES", "#2", "#0", "DATA", "#1000", "#0", "END"}},
      {KvServerHandlerMap::POINTS, {"DATA", "#1000", "#0", "END"}},
      {KvServerHandlerMap::LINES, {"LINES", "#2", "#0", "DATA", "", "END"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    kvtest::ServerAndClients served;
    KvServerHandlerMap handler(&served.server(), &myMap, c.data);
    ASSERT_TRUE(served.start());
    EXPECT_EQ(body(shape(streamOf(&served, "getMapBinary"))), c.body);
  }
}

// An empty category or "2d-map" chooses the single form with plain LINES and DATA. The "2D-Map-Ex"
// names, in any case, and any other text choose the multi-scan form with scan-prefixed keywords,
// which getMapMultiScans also sends.
TEST_F(HandlerMap, CategoryChoosesTheStreamForm) {
  std::vector<KvPose> laser = pointsAlongX(3);
  std::vector<KvLineSegment> sonar = {KvLineSegment(0, 0, 10, 0)};
  // Points are set on the Laser scan and lines on the Sonar scan.
  ASSERT_TRUE(myMap.setScanTypes({"Laser", "Sonar"}));
  myMap.setPoints(&laser, "Laser", true, nullptr);
  myMap.setLines(&sonar, "Sonar", true, nullptr);
  start(KvServerHandlerMap::BOTH, &myMap);
  const std::vector<std::string> single = {"LINES", "#1", "#0", "DATA", "#3", "#0", "END"};
  // The Laser scan has no lines and the Sonar scan no points: neither sends a keyword for them.
  const std::vector<std::string> multi = {"Sonar_LINES", "#1", "#0", "Laser_DATA",
                                          "#3",          "#0", "END"};
  const struct {
    const char* category;
    const std::vector<std::string>* body;
  } cases[] = {{"", &single},          {"2d-map", &single},   {"2D-Map-Ex2", &multi},
               {"2d-map-ex2", &multi}, {"2D-Map-Ex", &multi}, {"Whatever", &multi}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category);
    KvNetPacket request;
    request.strToBuf(c.category);
    EXPECT_EQ(body(shape(stream("getMapWithMaxCategory", &request))), *c.body);
  }
  EXPECT_EQ(body(shape(stream("getMapMultiScans"))), multi);
}

TEST_F(HandlerMap, TextMapEndsWithAnEmptyStringThenTheEnd) {
  std::vector<KvPose> points = pointsAlongX(2);
  myMap.setPoints(&points, "", false, nullptr);
  start(KvServerHandlerMap::BOTH, &myMap);
  // The text stream sends the header lines, DATA, one "x y" string per point, an empty string,
  // then the end packet.
  std::vector<std::string> lines = shape(stream("getMap"));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines.front(), "2D-Map");
  const std::vector<std::string> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"DATA", "0 7", "1 7", "", "END"}));
}

TEST_F(HandlerMap, GoalsAreTheGoalObjectsInMapOrder) {
  // Goal and GoalWithHeading objects are sent by their names in map order; the Dock object is left
  // out.
  KvMapObject goal("goal", KvPose(1, 2), "", "ICON", "Kitchen", false, KvPose(), KvPose());
  KvMapObject heading("GoalWithHeading", KvPose(3, 4, 90), "", "ICON", "Door", false, KvPose(),
                      KvPose());
  KvMapObject dock("Dock", KvPose(5, 6), "", "ICON", "Charger", false, KvPose(), KvPose());
  std::list<KvMapObject*> objects = {&goal, &dock, &heading};
  myMap.setMapObjects(&objects, false, nullptr);
  start(KvServerHandlerMap::BOTH, &myMap);
  std::vector<NetFrame> goals = myServed.client().ask("getGoals");
  ASSERT_EQ(goals.size(), 1u);
  EXPECT_EQ(goals[0].str(), "Kitchen");
  EXPECT_EQ(goals[0].str(), "Door");
  EXPECT_TRUE(goals[0].atEnd());
}

// The handler's map-changed callback writes the followed text to the log. Its presence shows which
// map is followed after setMap moves the callback from myMap to other.
TEST_F(HandlerMap, TheMapChangedCallbackMovesWithTheServedMap) {
  kvtest::TempDir dir;
  const char* const followed = "KvServerHandlerMap::mapChanged()";
  start(KvServerHandlerMap::BOTH, &myMap);
  KvMapSimple other;
  myHandler->setMap(&other, false);
  {
    kvtest::LogCapture log;
    ASSERT_TRUE(reload(&dir, &myMap, "1"));
    EXPECT_FALSE(log.contains(followed)) << "the map no longer served is not followed";
    ASSERT_TRUE(reload(&dir, &other, "2"));
    EXPECT_TRUE(log.contains(followed)) << "the served map is";
  }
  // Once the handler is gone, reloading either map must find no callback left that points into it.
  myHandler.reset();
  // Neither map calls into the deleted service (the address sanitizer watches).
  kvtest::LogCapture log;
  ASSERT_TRUE(reload(&dir, &myMap, "3"));
  ASSERT_TRUE(reload(&dir, &other, "4"));
  EXPECT_FALSE(log.contains(followed));
}

// Two threads replace the map at once (the configuration's reload and a
// user's setMap). The first has swapped its map in and waits for the old
// map's lock to move the callback when the second comes. Neither frees a map
// the other still uses (the address sanitizer watches).
TEST_F(HandlerMap, ReplacementsFromTwoThreadsLeaveTheCallbackOnTheServedMapOnly) {
  kvtest::TempDir dir;
  const char* const followed = "KvServerHandlerMap::mapChanged()";
  start(KvServerHandlerMap::BOTH, &myMap);
  // Holds the maps of the pass in which the test owns them, so they outlive the handler's use of
  // them.
  std::vector<std::unique_ptr<KvMapSimple>> notOwned;
  // In the first pass the caller keeps the maps; in the second the handler owns them and frees the
  // ones it replaces.
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "maps the service owns" : "maps of the caller");
    KvMapSimple* first = new KvMapSimple;
    KvMapSimple* second = new KvMapSimple;
    if (!own) {
      notOwned.emplace_back(first);
      notOwned.emplace_back(second);
    }
    KvMapInterface* old = myHandler->getMap();
    // Holding the old map's lock keeps thread one waiting after it has swapped first in, so thread
    // two arrives while one is still mid-replacement.
    old->lock();
    std::thread one([&] { myHandler->setMap(first, own); });
    EXPECT_TRUE(kvtest::waitUntil([&] { return myHandler->getMap() == first; }));
    std::thread two([&] { myHandler->setMap(second, own); });
    EXPECT_TRUE(kvtest::waitUntil([&] { return myHandler->getMap() == second; }));
    old->unlock();
    one.join();
    two.join();
    ASSERT_EQ(myHandler->getMap(), second);
    kvtest::LogCapture log;
    // Only a caller's map is reloaded here: the handler may already have freed an owned first map.
    if (!own) {
      ASSERT_TRUE(reload(&dir, first, "5"));
      EXPECT_FALSE(log.contains(followed)) << "the map replaced is not followed";
    }
    ASSERT_TRUE(reload(&dir, second, "6"));
    EXPECT_TRUE(log.contains(followed)) << "the served map is";
  }
}

// A client that repeats its map request while its earlier answers wait (the
// test holds the map, so no stream moves) gets a bounded number of streams;
// the requests past the bound are refused with one log line.
TEST_F(HandlerMap, RepeatedMapRequestsQueueABoundedNumberOfStreams) {
  // Holding the map's lock stops every stream, so the 20 requests pile up. The ping reply shows
  // all 20 have reached the server, and only then is the map released. Four streams go out, the
  // rest are refused with a single log line, and a later request is still served.
  std::vector<KvPose> points = pointsAlongX(2);
  myMap.setPoints(&points, "", false, nullptr);
  start(KvServerHandlerMap::BOTH, &myMap);
  myServed.client().collect("getMap");
  kvtest::LogCapture log(KvLog::Normal);
  myMap.lock();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(myServed.client().base().requestOnce("getMap"));
  EXPECT_EQ(myServed.client().ask("ping").size(), 1u);
  myMap.unlock();
  EXPECT_EQ(log.count("map requests are refused"), 1);
  const std::vector<NetFrame> frames = myServed.client().takeWhenQuiet("getMap", 300);
  const auto ends = std::count_if(frames.begin(), frames.end(),
                                  [](const NetFrame& frame) { return frame.data.empty(); });
  EXPECT_EQ(ends, 4) << "streams sent";
  const std::vector<std::string> again = shape(stream("getMap"));
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back(), "END") << "a request after the streams went out is served";
}

// A map handler that owns its map, loaded through the global configuration.
class OwnedMap : public HandlerMap {
 protected:
  // The handler reads its map file from the Files section's Map parameter of the global
  // configuration; this changes that parameter before processFile. The ASSERTs end only this
  // helper, so callers rely on them failing the test.
  void setMapFile(const std::string& path) {
    KvConfigArg* param = Lumo::getConfig()->findSection("Files")->findParam("Map");
    ASSERT_NE(param, nullptr);
    ASSERT_TRUE(param->setString(path.c_str()));
  }
  kvtest::TempDir myDir;
};

// A new file is loaded and announced with mapUpdated. The same file again is skipped with a log
// line and no announcement. An empty name keeps the loaded map, and a missing file returns false
// while the loaded map stays.
TEST_F(OwnedMap, ProcessFileLoadsOnlyANewOrChangedFile) {
  start();
  for (const char* name : {"mapUpdated", "goalsUpdated"}) myServed.client().collect(name);
  ASSERT_TRUE(myServed.client().base().request("mapUpdated", -1));
  const std::string path = myDir.write("one.map", "2D-Map\nDATA\n1 2\n");
  setMapFile(path);
  ASSERT_TRUE(myHandler->processFile());
  EXPECT_EQ(myServed.client().waitFor("mapUpdated", 1).size(), 1u);
  std::vector<NetFrame> name = myServed.client().ask("getMapName");
  ASSERT_EQ(name.size(), 1u);
  EXPECT_EQ(name[0].str(), path);

  kvtest::LogCapture capture(KvLog::Normal);
  EXPECT_TRUE(myHandler->processFile());
  EXPECT_TRUE(capture.contains("KvServerHandlerMapConfig: File did not need reloading"));
  EXPECT_TRUE(myServed.client().takeWhenQuiet("mapUpdated").empty()) << "nothing new to announce";

  setMapFile("");
  EXPECT_TRUE(myHandler->processFile());
  EXPECT_EQ(myHandler->getMap()->getFileName(), path) << "the loaded map stays";

  setMapFile(myDir.path() + "/missing.map");
  EXPECT_FALSE(myHandler->processFile());
  EXPECT_EQ(myHandler->getMap()->getFileName(), path);
}

TEST_F(OwnedMap, AReloadNeverFreesTheMapUnderAStream) {
  start();
  const int count = 20000;
  // The stored count is what the stream sends, so the header gives it.
  std::string text = "2D-Map\nNumPoints: " + std::to_string(count) + "\nDATA\n";
  for (int i = 0; i < count; ++i) text += std::to_string(i) + " 5\n";
  ASSERT_TRUE(myHandler->loadMap(myDir.write("big.map", text).c_str()));
  // While the test holds the map's lock, its stream waits for its turn.
  KvMapInterface* big = myHandler->getMap();
  big->lock();
  for (const char* name : {"getMapBinary", "getMapName"}) myServed.client().collect(name);
  ASSERT_TRUE(myServed.client().base().requestOnce("getMapBinary"));
  // The ping reply shows the stream request has been handled and is waiting for the lock the test
  // holds.
  ASSERT_EQ(myServed.client().ask("ping").size(), 1u);

  // The handler replaces the big map while its stream still waits to read it.
  ASSERT_TRUE(myHandler->loadMap(myDir.write("small.map", "2D-Map\nDATA\n1 1\n").c_str()));
  ASSERT_TRUE(myServed.client().base().requestOnce("getMapName"));
  std::vector<NetFrame> name = myServed.client().waitFor("getMapName", 1);
  ASSERT_EQ(name.size(), 1u) << "the server answers while the stream waits";
  EXPECT_NE(name[0].str().find("small.map"), std::string::npos);
  EXPECT_TRUE(myServed.client().take("getMapBinary").empty());
  big->unlock();

  std::vector<NetFrame> frames = myServed.client().waitFor("getMapBinary", 1);
  while (!frames.empty() && !frames.back().data.empty()) {
    std::vector<NetFrame> more = myServed.client().waitFor("getMapBinary", 1);
    if (more.empty()) break;
    frames.insert(frames.end(), more.begin(), more.end());
  }
  int sent = 0;
  for (const NetFrame& frame : frames) sent += std::max(runCount(frame), 0);
  // All 20000 points arrive after the reload, so the replaced map stayed alive under its stream.
  EXPECT_EQ(sent, count) << "every point of the old map, read after the reload";
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(frames.back().data.empty()) << "the stream ended with its end packet";
}

// A client asks for a large binary stream and disconnects at once. The handler must drop it and go
// on answering the other client.
TEST_F(OwnedMap, AClientThatLeavesMidStreamIsDropped) {
  start();
  std::string text = "2D-Map\nDATA\n";
  for (int i = 0; i < 50000; ++i) text += std::to_string(i) + " 5\n";
  ASSERT_TRUE(myHandler->loadMap(myDir.write("big.map", text).c_str()));
  KvClientBase leaver;
  leaver.setConnectTimeoutTime(3);
  ASSERT_TRUE(leaver.blockingConnect("127.0.0.1", myServed.server().getTcpPort(), false));
  ASSERT_TRUE(leaver.requestOnce("getMapBinary"));
  leaver.disconnect();
  EXPECT_EQ(myServed.client().ask("getMapName").size(), 1u) << "the server goes on serving";
}

}  // namespace
