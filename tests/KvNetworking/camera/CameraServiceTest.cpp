/*
 * Drives a camera request handler and a camera collection service over a loopback server and
 * client. It checks which requests they register, how incoming values are scaled and clamped
 * before they reach a recording pan-tilt-zoom camera, what they report back, and how camera modes
 * are switched and announced. SetUp builds the camera, handler and collection service, then each
 * test talks to them through the client. A later reply marks earlier requests as handled. Fields
 * of the recording camera are read and written only inside locked, under the robot's lock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "KvNetworking/KvServerHandlerCamera.h"
#include "KvNetworking/KvServerHandlerCameraCollection.h"
#include "LogCapture.h"
#include "Lumo/KvCameraCollection.h"
#include "Lumo/KvCameraParameterSource.h"
#include "RecordingPTZ.h"
#include "ServerAndClients.h"
#include "WaitUntil.h"

namespace {

using kvtest::RobotLock;

// A camera with 1000 zoom steps and a 40..4 degree field of view, served as "Cam1".
class CameraService : public ::testing::Test {
 protected:
  void SetUp() override {
    myCamera.maxZoom = 1000;
    myCamera.fovAtMinZoom = 40;
    myCamera.fovAtMaxZoom = 4;
    myCollection.addCamera("Cam1", "VCC4", "Camera", "VCC4");
    // The handler gets the name "Cam1", so its requests are registered with that suffix and
    // entered into myCollection under that camera.
    myHandler.reset(
        new KvServerHandlerCamera("Cam1", &myNet.server(), &myRobot, &myCamera, &myCollection));
    myCollectionService.reset(new KvServerHandlerCameraCollection(&myNet.server(), &myCollection));
    ASSERT_TRUE(myNet.start());
    for (const char* name : {"getCameraDataCam1", "getCameraInfoCam1", "getCameraModeListCam1",
                             "cameraModeUpdatedCam1", "cameraUpdate", "cameraInfo"})
      ASSERT_TRUE(myNet.client().collect(name));
    // A standing request, interval -1, for mode announcements. Its first answer is drained here so
    // that later reads of this name see only real announcements.
    ASSERT_TRUE(myNet.client().base().request("cameraModeUpdatedCam1", -1));
    KvNetPacket first;
    ASSERT_TRUE(myNet.client().next("cameraModeUpdatedCam1", &first)) << "the standing request";
  }

  // Sends the request with byte2 values, then waits until the server took it.
  void send(const char* name, const std::vector<int>& values, bool asBytes = false) {
    KvNetPacket packet;
    // Each value goes in as a 2-byte signed number, or as one signed byte for the unsuffixed
    // byte-valued requests. Values too wide for the chosen size wrap on the cast.
    for (int value : values) {
      if (asBytes)
        packet.byteToBuf(static_cast<int8_t>(value));
      else
        packet.byte2ToBuf(static_cast<int16_t>(value));
    }
    ASSERT_TRUE(myNet.client().base().requestOnce(name, &packet));
    settle();
  }

  // A later request's answer shows the earlier ones were handled.
  void settle() {
    ASSERT_TRUE(myNet.client().base().requestOnce("getCameraModeListCam1"));
    KvNetPacket list;
    ASSERT_TRUE(myNet.client().next("getCameraModeListCam1", &list));
  }

  template <class Body>
  auto locked(Body body) -> decltype(body()) {
    RobotLock lock(&myRobot);
    return body();
  }

  std::string modeAnnounced() {
    KvNetPacket packet;
    // An empty string means no announcement arrived within the client's wait.
    if (!myNet.client().next("cameraModeUpdatedCam1", &packet)) return "";
    packet.resetRead();
    char name[64];
    // The mode name is the packet's first string; up to 63 characters fit with the NUL.
    packet.bufToStr(name, sizeof(name));
    return name;
  }

  kvtest::ServerAndClients myNet;
  kvtest::LoneRobot myRobot;
  kvtest::RecordingPTZ myCamera;
  KvCameraCollection myCollection;
  std::unique_ptr<KvServerHandlerCamera> myHandler;
  std::unique_ptr<KvServerHandlerCameraCollection> myCollectionService;
};

TEST_F(CameraService, RegistersNamedAndPlainRequests) {
  KvServerBase& server = myNet.server();
  for (const char* name :
       {"getCameraDataCam1", "getCameraInfoCam1", "setCameraAbsCam1", "setCameraPctCam1",
        "setCameraRelCam1", "getCameraModeListCam1", "cameraModeUpdatedCam1", "setCameraModeCam1",
        "resetCameraCam1", "cameraUpdate", "cameraInfo", "cameraAbs", "camera", "cameraPct"})
    EXPECT_NE(server.findCommandFromName(name), 0u) << name;
  // Once the handler has a name, the unsuffixed getCameraData is not registered.
  EXPECT_EQ(server.findCommandFromName("getCameraData"), 0u);
  std::list<std::string> commands;
  myCollection.getCameraCommands("Cam1", commands);
  // Fourteen, the same as the named and plain requests checked above.
  EXPECT_EQ(commands.size(), 14u);
  EXPECT_EQ(myCollection.getRequestInterval("Cam1", "getCameraData"), 100);
  EXPECT_EQ(std::string(myCollection.getCommandName("Cam1", "getCameraDataInt")), "cameraUpdate");

  KvServerBase plain(false, "Plain", false, "", "", false, false, false, true, true);
  kvtest::RecordingPTZ noFov;
  // Without a name the handler registers unsuffixed requests. noFov leaves the field of view
  // unset, so setCameraPct is missing while cameraPct is still registered.
  KvServerHandlerCamera unnamed(&plain, &myRobot, &noFov);
  EXPECT_NE(plain.findCommandFromName("getCameraData"), 0u);
  EXPECT_EQ(plain.findCommandFromName("setCameraPct"), 0u) << "no field of view, no percent";
  EXPECT_NE(plain.findCommandFromName("cameraPct"), 0u);
}

TEST_F(CameraService, AbsoluteCommandsClampTheZoom) {
  // Values are hundredths: 1050 and -220 give a pan of 10.5 and a tilt of -2.2. A zoom of 25000,
  // which is 250 percent, clamps to the camera's 1000.
  send("setCameraAbsCam1", {1050, -220, 25000});
  send("setCameraAbsCam1", {0, 0, -500});
  // With its zoom value left out, this request still sets the zoom, to 0, as the third recorded
  // zoom shows.
  send("setCameraAbsCam1", {500, 100});
  // The byte form uses whole units: pan 20, tilt 10, and zoom 50 percent of 1000 steps, which is
  // 500.
  send("cameraAbs", {20, 10, 50}, true);
  locked([&] {
    EXPECT_EQ(myCamera.zooms, (std::vector<int>{1000, 0, 0, 500}));
    ASSERT_EQ(myCamera.panTilts.size(), 4u);
    EXPECT_DOUBLE_EQ(myCamera.panTilts[0].first, 10.5);
    EXPECT_DOUBLE_EQ(myCamera.panTilts[0].second, -2.2);
    EXPECT_DOUBLE_EQ(myCamera.panTilts[3].first, 20);
  });
}

TEST_F(CameraService, RelativeCommandsScaleWithTheZoom) {
  locked([&] { myCamera.currentZoom = 500; });
  // 130 hundredths are 1.3 degrees. At zoom 500 of 1000 they halve to 0.65, which is recorded as
  // 1.
  send("setCameraRelCam1", {130, 0, 0});
  locked([&] {
    EXPECT_EQ(myCamera.panRels, std::vector<double>{1}) << "0.65 rounded away from zero";
    myCamera.currentZoom = 0;
  });
  // At zoom 0 the factor is 1: -0.2 degrees is recorded as -1, and a tilt of 3 stays 3. A pan
  // alone goes to the pan-only call and a tilt alone to the tilt-only call.
  send("setCameraRelCam1", {-20, 0, 0});
  send("setCameraRelCam1", {0, 300, 0});
  // The byte form moves pan and tilt together in one call.
  send("camera", {2, -3, 0}, true);
  locked([&] {
    EXPECT_EQ(myCamera.panRels, (std::vector<double>{1, -1}));
    EXPECT_EQ(myCamera.relTilts, std::vector<double>{3});
    EXPECT_EQ(myCamera.panTiltRels, (std::vector<std::pair<double, double>>{{2, -3}}));
  });
  myHandler->cameraModeLookAtGoal();
  EXPECT_EQ(modeAnnounced(), "LookAtGoal");
  // 1000 hundredths of a percent is 10 percent of 1000 zoom steps, so the zoom goes from 0 to 100.
  send("setCameraRelCam1", {0, 0, 1000});
  locked([&] { EXPECT_EQ(myCamera.zooms, std::vector<int>{100}) << "only a zoom"; });
  EXPECT_TRUE(myNet.client().nothingFor("cameraModeUpdatedCam1", 100)) << "the mode stays";
}

TEST_F(CameraService, PercentOfFrameTurnsTowardsThePoint) {
  // 10000 reaches the frame's right edge, 20 degrees off centre. 5000 reaches halfway in tilt,
  // which the expectation below negates and scales to -7.1.
  send("setCameraPctCam1", {10000, 0});
  send("setCameraPctCam1", {0, 5000});
  send("cameraPct", {0, 0}, true);
  locked([&] {
    ASSERT_EQ(myCamera.panTilts.size(), 3u);
    // Half the 40 degree field to the side: atan(sin 20 degrees) at pan and tilt 0.
    EXPECT_NEAR(myCamera.panTilts[0].first, atan(sin(20 * M_PI / 180)) * 180 / M_PI, 1e-9);
    EXPECT_NEAR(myCamera.panTilts[0].second, 0, 1e-9);
    EXPECT_NEAR(myCamera.panTilts[1].first, 0, 1e-9);
    EXPECT_NEAR(myCamera.panTilts[1].second, atan(sin(-7.1 * M_PI / 180)) * 180 / M_PI, 1e-9)
        << "the client's tilt is negated and scaled by 0.71";
    EXPECT_NEAR(myCamera.panTilts[2].first, 0, 1e-9);
  });
}

TEST_F(CameraService, ReportsPositionAndRanges) {
  locked([&] {
    myCamera.currentPan = 12.345;
    myCamera.currentTilt = -5.5;
    myCamera.currentZoom = 250;
  });
  ASSERT_TRUE(myNet.client().base().requestOnce("getCameraDataCam1"));
  KvNetPacket data;
  ASSERT_TRUE(myNet.client().next("getCameraDataCam1", &data));
  data.resetRead();
  // Position comes in hundredths: 12.345 degrees give 1234, -5.5 give -550, and zoom 250 of 1000
  // gives 2500, which is 25 percent.
  EXPECT_EQ(data.bufToByte2(), 1234);
  EXPECT_EQ(data.bufToByte2(), -550);
  EXPECT_EQ(data.bufToByte2(), 2500);
  ASSERT_TRUE(myNet.client().base().requestOnce("getCameraInfoCam1"));
  ASSERT_TRUE(myNet.client().next("getCameraInfoCam1", &data));
  data.resetRead();
  // Three minimum and maximum pairs in hundredths, the last being the zoom's 0 to 100 percent,
  // followed by one byte.
  for (int expected : {-9000, 9000, -3000, 3000, 0, 10000}) EXPECT_EQ(data.bufToByte2(), expected);
  EXPECT_EQ(data.bufToByte(), 1);
  ASSERT_TRUE(myNet.client().base().requestOnce("cameraUpdate"));
  ASSERT_TRUE(myNet.client().next("cameraUpdate", &data));
  data.resetRead();
  // The unsuffixed reply uses whole units: 12.345 gives 12, -5.5 gives -6, and 25 percent gives
  // 25.
  EXPECT_EQ(data.bufToByte2(), 12);
  EXPECT_EQ(data.bufToByte2(), -6);
  EXPECT_EQ(data.bufToByte2(), 25);
  ASSERT_TRUE(myNet.client().base().requestOnce("cameraInfo"));
  ASSERT_TRUE(myNet.client().next("cameraInfo", &data));
  data.resetRead();
  for (int expected : {-90, 90, -30, 30, 0, 100}) EXPECT_EQ(data.bufToByte2(), expected);

  // A camera whose zoom range is empty reports 0 and scales by 1.
  locked([&] { myCamera.maxZoom = 0; });
  ASSERT_TRUE(myNet.client().base().requestOnce("getCameraDataCam1"));
  ASSERT_TRUE(myNet.client().next("getCameraDataCam1", &data));
  data.resetRead();
  data.bufToByte2();
  data.bufToByte2();
  EXPECT_EQ(data.bufToByte2(), 0);
  // With a scale of 1, 700 hundredths pass through as 7 degrees.
  send("setCameraRelCam1", {700, 0, 0});
  locked([&] { EXPECT_EQ(myCamera.panRels, std::vector<double>{7}); });
}

TEST_F(CameraService, ModesAreListedSwitchedAndAnnounced) {
  ASSERT_TRUE(myNet.client().base().requestOnce("getCameraModeListCam1"));
  KvNetPacket list;
  ASSERT_TRUE(myNet.client().next("getCameraModeListCam1", &list));
  list.resetRead();
  // A 2-byte count precedes the mode names.
  EXPECT_EQ(list.bufToUByte2(), 3);
  std::vector<std::string> names;
  char name[64];
  for (int i = 0; i < 3; ++i) {
    list.bufToStr(name, sizeof(name));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Position", "LookAtGoal", "LookAtPoint"}));

  KvNetPacket point;
  // The mode name is matched ignoring case. The point's two 4-byte values follow it and are echoed
  // in the announcement.
  point.strToBuf("lookatpoint");
  point.byte4ToBuf(1000);
  point.byte4ToBuf(2000);
  ASSERT_TRUE(myNet.client().base().requestOnce("setCameraModeCam1", &point));
  KvNetPacket announced;
  ASSERT_TRUE(myNet.client().next("cameraModeUpdatedCam1", &announced));
  announced.resetRead();
  announced.bufToStr(name, sizeof(name));
  EXPECT_STREQ(name, "LookAtPoint");
  EXPECT_EQ(announced.bufToByte4(), 1000);
  EXPECT_EQ(announced.bufToByte4(), 2000);
  // A point 0.5 mm from the current one produces no new announcement.
  myHandler->cameraModeLookAtPoint(KvPose(1000.5, 2000));
  EXPECT_TRUE(myNet.client().nothingFor("cameraModeUpdatedCam1", 100)) << "within 1 mm";

  kvtest::LogCapture log;
  KvNetPacket unknown;
  unknown.strToBuf("Sideways");
  ASSERT_TRUE(myNet.client().base().requestOnce("setCameraModeCam1", &unknown));
  settle();
  // An unknown mode name is only logged, with the handler's and the mode's names.
  EXPECT_TRUE(
      log.contains("KvServerHandlerCamera::Cam1: Could not find mode Sideways to switch to"));
  // The reset returns to Position mode and sends the camera to pan 0, tilt 0.
  send("resetCameraCam1", {});
  EXPECT_EQ(modeAnnounced(), "Position");
  locked([&] {
    ASSERT_FALSE(myCamera.panTilts.empty());
    EXPECT_EQ(myCamera.panTilts.back(), std::make_pair(0.0, 0.0)) << "the camera's reset";
  });
}

TEST_F(CameraService, TracksTheGoalAndThePoint) {
  // The robot is at the origin facing 90 degrees. The goal at (1000, 1000) then lies 45 degrees to
  // its right, and the point at (-1000, 0) lies 90 degrees to its left, giving pan -90.
  locked([&] { myRobot.place(KvPose(0, 0, 90)); });
  myHandler->cameraModeLookAtGoal();
  // userTask is the handler's periodic step and runs under the robot lock here.
  locked([&] { myHandler->userTask(); });
  locked([&] {
    EXPECT_EQ(myCamera.zooms, std::vector<int>{0});
    EXPECT_TRUE(myCamera.panTilts.empty()) << "no goal: the camera stays";
  });
  myHandler->cameraModeLookAtGoalSetGoal(KvPose(1000, 1000));
  locked([&] { myHandler->userTask(); });
  // After the goal is cleared, the first userTask centres the camera and the second adds no turn.
  myHandler->cameraModeLookAtGoalClearGoal();
  locked([&] { myHandler->userTask(); });
  locked([&] { myHandler->userTask(); });
  locked([&] {
    ASSERT_EQ(myCamera.panTilts.size(), 2u) << "one turn to the goal, then centred once";
    EXPECT_NEAR(myCamera.panTilts[0].first, 45, 1e-9) << "the goal is 45 degrees to the right";
    EXPECT_EQ(myCamera.panTilts[1], std::make_pair(0.0, 0.0));
  });
  myHandler->cameraModeLookAtPoint(KvPose(-1000, 0));
  locked([&] { myHandler->userTask(); });
  locked([&] {
    EXPECT_NEAR(myCamera.panTilts.back().first, -90, 1e-9);
    EXPECT_EQ(myCamera.zooms.size(), 3u) << "zoomed out again on entering each mode";
  });
}

TEST_F(CameraService, CollectionServiceListsAndSetsParameters) {
  ASSERT_TRUE(myNet.client().collect("getCameraList"));
  ASSERT_TRUE(myNet.client().collect("setCameraParams"));
  ASSERT_TRUE(myNet.client().collect("cameraListUpdated"));
  ASSERT_TRUE(myNet.client().collect("cameraParamUpdated"));
  ASSERT_TRUE(myNet.client().base().request("cameraListUpdated", -1));
  ASSERT_TRUE(myNet.client().base().request("cameraParamUpdated", -1));
  KvNetPacket packet;

  // Records the last value set, so the test can see that the change reached the camera's parameter
  // source.
  struct Source : KvCameraParameterSource {
    bool setParameter(const KvConfigArg& param) override {
      value = param.getInt();
      return true;
    }
    int value = 0;
  } source;
  // Brightness has a default of 5 within 0 to 10.
  myCollection.addParameter("Cam1", &source, KvConfigArg("Brightness", 5, "", 0, 10));
  ASSERT_TRUE(myNet.client().base().requestOnce("getCameraList"));
  ASSERT_TRUE(myNet.client().next("getCameraList", &packet));
  packet.resetRead();
  EXPECT_EQ(packet.bufToByte2(), 1);
  char text[256];
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) {
    packet.bufToStr(text, sizeof(text));
    texts.push_back(text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Cam1", "VCC4", "Camera", "VCC4"}));
  // After the four strings given to addCamera comes the count of Cam1's commands, 14.
  EXPECT_EQ(packet.bufToByte2(), 14);

  KvNetPacket set;
  set.strToBuf("Cam1");
  set.strToBuf("Nothing");
  set.strToBuf("Brightness");
  set.byte4ToBuf(7);
  // The empty string ends the parameter list. The update then names Cam1, Brightness and the new
  // value 7, which the source also received.
  set.strToBuf("");
  ASSERT_TRUE(myNet.client().base().requestOnce("setCameraParams", &set));
  ASSERT_TRUE(myNet.client().next("setCameraParams", &packet));
  ASSERT_TRUE(myNet.client().next("cameraParamUpdated", &packet));
  packet.resetRead();
  packet.bufToStr(text, sizeof(text));
  EXPECT_STREQ(text, "Cam1");
  packet.bufToStr(text, sizeof(text));
  EXPECT_STREQ(text, "Brightness");
  EXPECT_EQ(packet.bufToByte4(), 7);
  EXPECT_EQ(source.value, 7);

  KvNetPacket none;
  none.strToBuf("Cam1");
  // A list that ends at once changes nothing, so no update is broadcast.
  none.strToBuf("");
  ASSERT_TRUE(myNet.client().base().requestOnce("setCameraParams", &none));
  ASSERT_TRUE(myNet.client().next("setCameraParams", &packet));
  EXPECT_TRUE(myNet.client().nothingFor("cameraParamUpdated", 100)) << "nothing changed";

  // Adding a camera and one of its commands sends an update to the standing list request.
  myCollection.addCamera("Cam2", "VCC4", nullptr, nullptr);
  myCollection.addCameraCommand("Cam2", "getCameraData", "getCameraDataCam2");
  EXPECT_TRUE(myNet.client().next("cameraListUpdated", &packet));
}

TEST(CameraCollectionServiceAlone, NoCollectionListsNoCamera) {
  kvtest::ServerAndClients net;
  // With no collection, the list reply holds only a count of 0 and no bytes after it.
  KvServerHandlerCameraCollection service(&net.server(), nullptr);
  ASSERT_TRUE(net.start());
  ASSERT_TRUE(net.client().collect("getCameraList"));
  ASSERT_TRUE(net.client().base().requestOnce("getCameraList"));
  KvNetPacket packet;
  ASSERT_TRUE(net.client().next("getCameraList", &packet));
  packet.resetRead();
  EXPECT_EQ(packet.bufToByte2(), 0);
  EXPECT_EQ(packet.getDataReadLength(), packet.getDataLength());
}

}  // namespace
