// The destination drawing as a client receives it, with the real path
// planner going to goals in a room.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerInfoDrawings.h"
#include "KvServerDrawingDestination.h"
#include "PlanningWorld.h"
#include "ServerAndClients.h"

namespace kvtest {
namespace {

// Fixture that adds the server's drawing list and the destination drawing to the planning world;
// each test reads the drawing back through a client as a packet.
class DrawingDestination : public PlanningWorld {
 protected:
  // The drawing list is made on the server before the destination registers with it, and the
  // parameters join the configuration before the network starts; collecting "Destination" lets
  // next() in shown() return its replies.
  void SetUp() override {
    PlanningWorld::SetUp();
    drawings.reset(new KvServerInfoDrawings(&net.server()));
    destination.reset(new KvServerDrawingDestination(drawings.get(), task.get(), "Destination"));
    destination->addToConfig(Lumo::getConfig());
    ASSERT_TRUE(net.start());
    ASSERT_TRUE(net.client().collect("Destination"));
  }
  // The server closes before the destination goes, and both go before the base fixture tears down.
  void TearDown() override {
    net.server().close();
    destination.reset();
    PlanningWorld::TearDown();
  }

  bool configure(const std::string& lines) {
    // Every file opens the "Destination Drawing" section, so one line such as "DrawingMode
    // AlwaysOn" is enough; parseFile returns false for a value out of range, as RefreshTime 10
    // shows below.
    const std::string file =
        world.dir.write("destination.p", "Section Destination Drawing\n" + lines);
    return Lumo::getConfig()->parseFile(file.c_str());
  }
  // The points the drawing shows now: none or the goal.
  std::vector<KvPose> shown() {
    // The reply is a 4-byte count followed by that many x and y pairs of 4-byte integers.
    std::vector<KvPose> points;
    KvNetPacket reply;
    EXPECT_TRUE(net.client().base().requestOnce("Destination"));
    if (!net.client().next("Destination", &reply)) {
      ADD_FAILURE() << "no reply";
      return points;
    }
    reply.resetRead();
    const int count = reply.bufToByte4();
    for (int i = 0; i < count; ++i) {
      // x is read into its own variable so that it is read before y; two reads inside one
      // constructor call would be taken in an unspecified order.
      const int x = reply.bufToByte4();
      points.push_back(KvPose(x, reply.bufToByte4()));
    }
    return points;
  }
  void goTo(KvPose goal) {
    // Returns only once the planner reports it is going to the goal, so shown() sees the new goal.
    ASSERT_TRUE(task->pathPlanToPose(goal, false));
    ASSERT_TRUE(waitUntil([&] { return task->getGoingToGoalFlag(); }));
  }

  ServerAndClients net;
  std::unique_ptr<KvServerInfoDrawings> drawings;
  std::unique_ptr<KvServerDrawingDestination> destination;
};

TEST_F(DrawingDestination, ModesShowTheGoalOnlyWhileGoingThere) {
  ASSERT_TRUE(configure("DrawingMode AlwaysOn\n"));
  EXPECT_TRUE(shown().empty()) << "no goal";
  // The drawing sends whole millimetres: 5000.4 comes back as 5000 and 1499.6 as 1500.
  goTo(KvPose(5000.4, 1499.6));
  const std::vector<KvPose> points = shown();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].getX(), 5000);
  EXPECT_EQ(points[0].getY(), 1500);

  ASSERT_TRUE(configure("DrawingMode alwaysoff\n"));
  goTo(KvPose(4000, 1500));
  EXPECT_TRUE(shown().empty());
  ASSERT_TRUE(configure("DrawingMode Flash\nFlashMSec 0\n"));
  EXPECT_TRUE(shown().empty()) << "a flash time of 0 never shows";
}

TEST_F(DrawingDestination, FlashAlternatesAndATinyMoveKeepsTheCycle) {
  ASSERT_TRUE(configure("DrawingMode Flash\nFlashMSec 300\n"));
  goTo(KvPose(5000, 1500));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(shown().size(), 1u) << "a new goal shows at once";
  // Hidden within 3 s, yet no sooner than the 300 ms flash time checked next.
  ASSERT_TRUE(waitUntil([&] { return shown().empty(); }, std::chrono::seconds(3)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  // Moved by less than 1 mm: still the same goal, still hidden.
  goTo(KvPose(5000.5, 1500));
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(waitUntil([&] { return shown().size() == 1; }, std::chrono::seconds(3)));
  EXPECT_TRUE(waitUntil([&] { return shown().empty(); }, std::chrono::seconds(3)));
  // Moved further: a new goal shows at once.
  goTo(KvPose(4000, 1500));
  EXPECT_EQ(shown().size(), 1u);
}

TEST_F(DrawingDestination, ConfigurationShapesTheDrawingAndGoesWithIt) {
  ASSERT_TRUE(
      configure("Shape polyArrows\nPrimaryColor 0x102030\nSize 500\nLayer 7\n"
                "RefreshTime 50\nSecondaryColor 0x405060\n"));
  ASSERT_TRUE(net.client().collect("listDrawings"));
  ASSERT_TRUE(net.client().base().requestOnce("listDrawings"));
  KvNetPacket list;
  ASSERT_TRUE(net.client().next("listDrawings", &list));
  list.resetRead();
  // The fields follow in this order: name, shape, primary colour, size, layer, refresh time as
  // unsigned, secondary colour.
  ASSERT_EQ(list.bufToByte4(), 1);
  char text[64];
  list.bufToStr(text, sizeof(text));
  EXPECT_STREQ(text, "Destination");
  list.bufToStr(text, sizeof(text));
  EXPECT_STREQ(text, "polyArrows");
  EXPECT_EQ(list.bufToByte4(), 0x102030);
  EXPECT_EQ(list.bufToByte4(), 500);
  EXPECT_EQ(list.bufToByte4(), 7);
  EXPECT_EQ(list.bufToUByte4(), 50u);
  EXPECT_EQ(list.bufToByte4(), 0x405060);
  EXPECT_FALSE(configure("RefreshTime 10\n")) << "below its bound";
  // The value 0x1000000 needs more than 24 bits and is refused.
  EXPECT_FALSE(configure("PrimaryColor 0x1000000\n"));
  // Destroying the drawing must empty its configuration section, which itself stays.
  destination.reset();
  KvConfigSection* section = Lumo::getConfig()->findSection("Destination Drawing");
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(section->getParams()->empty()) << "its parameters leave with it";
}

}  // namespace
}  // namespace kvtest
