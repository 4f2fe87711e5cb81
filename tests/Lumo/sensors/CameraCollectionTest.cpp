/*
 * Checks KvCameraCollection, which keeps per-camera names, commands and parameters and calls its
 * modified callbacks after changes. The fixture adds Cam1 before registering a counting callback,
 * so the count starts at zero. Adding or removing a command announces, and so does removing a
 * camera. Adding cameras or parameters stays silent, and a whole startUpdate/endUpdate span
 * announces once at its end.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvCameraCollection.h"
#include "Lumo/KvCameraCommands.h"
#include "Lumo/KvCameraParameterSource.h"
#include "Lumo/KvConfigArg.h"

namespace {

using kvtest::LambdaFunctor;

// Counts the announcements of a collection holding the camera "Cam1".
class CameraCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A NULL display name and display type fall back to the camera name and camera type, as the
    // first test checks.
    ASSERT_TRUE(collection.addCamera("Cam1", "VCC4", NULL, NULL));
    ASSERT_TRUE(collection.addModifiedCB(&counter));
  }

  KvCameraCollection collection;
  int announcements = 0;
  LambdaFunctor counter{[this] { ++announcements; }};
};

// Remembers what the collection handed it.
class RecordingSource : public KvCameraParameterSource {
 public:
  // Always accepts, so the collection's setParameter succeeds whenever it reaches this source.
  bool setParameter(const KvConfigArg& param) override {
    lastName = param.getName();
    return true;
  }
  std::string lastName;
};

TEST_F(CameraCollectionTest, CamerasDefaultTheirDisplayAndRefuseDuplicates) {
  EXPECT_STREQ(collection.getDisplayName("Cam1"), "Cam1");
  EXPECT_STREQ(collection.getDisplayType("Cam1"), "VCC4");
  EXPECT_STREQ(collection.getCameraType("Cam1"), "VCC4");
  // A duplicate name is refused and leaves the first camera's type in place; a NULL name or a NULL
  // type is refused too.
  EXPECT_FALSE(collection.addCamera("Cam1", "Other", "x", "y"));
  EXPECT_STREQ(collection.getCameraType("Cam1"), "VCC4");
  EXPECT_FALSE(collection.addCamera(NULL, "VCC4", NULL, NULL));
  EXPECT_FALSE(collection.addCamera("Cam3", NULL, NULL, NULL));
  EXPECT_EQ(collection.getCameraType("Nope"), nullptr);
  ASSERT_TRUE(collection.addCamera("Cam10", "VCC4", "Camera", "PTZ"));
  ASSERT_TRUE(collection.addCamera("Cam2", "VCC4", NULL, NULL));
  // The stale entry must vanish: getCameraNames clears the list first, then returns the names in
  // string order, which puts Cam10 before Cam2.
  std::list<std::string> names{"stale"};
  collection.getCameraNames(names);
  EXPECT_EQ(names, (std::list<std::string>{"Cam1", "Cam10", "Cam2"}));
  EXPECT_EQ(announcements, 0);
}

TEST_F(CameraCollectionTest, CommandsAreKeptPerCameraAndAnnounced) {
  // Added under the generic name that GET_PICTURE holds and found below by "getPicture"; 250
  // becomes its request interval.
  EXPECT_TRUE(
      collection.addCameraCommand("Cam1", KvCameraCommands::GET_PICTURE, "getPictureCam1", 250));
  EXPECT_EQ(announcements, 1);
  // None of these refusals announces: a repeated command, an unknown camera and a NULL command.
  EXPECT_FALSE(collection.addCameraCommand("Cam1", KvCameraCommands::GET_PICTURE, "again", 1));
  EXPECT_FALSE(collection.addCameraCommand("Nope", KvCameraCommands::GET_VIDEO, "sendVideo", 1));
  EXPECT_FALSE(collection.addCameraCommand("Cam1", NULL, "x", 1));
  EXPECT_EQ(announcements, 1);
  EXPECT_STREQ(collection.getCommandName("Cam1", "getPicture"), "getPictureCam1");
  EXPECT_EQ(collection.getRequestInterval("Cam1", "getPicture"), 250);
  // A command the camera lacks reports -1 as its interval and nullptr as its name.
  EXPECT_EQ(collection.getRequestInterval("Cam1", "getVideo"), -1);
  EXPECT_EQ(collection.getCommandName("Cam1", "getVideo"), nullptr);
  EXPECT_TRUE(collection.commandExists("Cam1", "getPicture"));
  EXPECT_FALSE(collection.commandExists("Cam1", NULL));
  std::list<std::string> commands;
  collection.getCameraCommands("Cam1", commands);
  EXPECT_EQ(commands, std::list<std::string>{"getPicture"});
  EXPECT_TRUE(collection.removeCameraCommand("Cam1", "getPicture"));
  // Only the successful removal announces, which brings the count to 2.
  EXPECT_FALSE(collection.removeCameraCommand("Cam1", "getPicture"));
  EXPECT_EQ(announcements, 2);
}

TEST_F(CameraCollectionTest, ChangesInsideAnUpdateAreAnnouncedOnceAtItsEnd) {
  // Three changes inside the span give one announcement at endUpdate; the empty span after it
  // gives none.
  collection.startUpdate();
  for (const char* command : {"a", "b", "c"})
    ASSERT_TRUE(collection.addCameraCommand("Cam1", command, command, -1));
  EXPECT_EQ(announcements, 0);
  collection.endUpdate();
  EXPECT_EQ(announcements, 1);
  collection.startUpdate();
  collection.endUpdate();
  EXPECT_EQ(announcements, 1);
}

TEST_F(CameraCollectionTest, ParametersGoBackToTheirSourceWithoutAnnouncement) {
  RecordingSource source;
  int value = 5;
  KvConfigArg brightness("brightness", &value, "how bright");
  EXPECT_TRUE(collection.addParameter("Cam1", &source, brightness));
  // The same parameter name on the same camera is refused.
  EXPECT_FALSE(collection.addParameter("Cam1", &source, brightness));
  EXPECT_FALSE(collection.addParameter("Nope", &source, brightness));
  EXPECT_TRUE(collection.parameterExists("Cam1", "brightness"));
  KvConfigArg copy;
  ASSERT_TRUE(collection.getParameter("Cam1", "brightness", copy));
  EXPECT_STREQ(copy.getName(), "brightness");
  // The collection hands the argument back to the source it was added with.
  EXPECT_TRUE(collection.setParameter("Cam1", copy));
  EXPECT_EQ(source.lastName, "brightness");
  EXPECT_FALSE(collection.getParameter("Cam1", "contrast", copy));
  EXPECT_EQ(announcements, 0);
  // Parameter changes stayed silent; removing the camera announces once, and afterwards Cam1's
  // lookups come back empty.
  EXPECT_TRUE(collection.removeCamera("Cam1"));
  EXPECT_EQ(announcements, 1);
  std::list<std::string> params{"stale"};
  collection.getParameterNames("Cam1", params);
  EXPECT_TRUE(params.empty());
  EXPECT_FALSE(collection.exists("Cam1"));
  EXPECT_FALSE(collection.removeCamera("Cam1"));
}

TEST_F(CameraCollectionTest, ModifiedCallbacksKeepTheirPlaces) {
  std::string order;
  LambdaFunctor first([&] { order += "first "; });
  LambdaFunctor last([&] { order += "last "; });
  // The counter is taken out so that only the two ordering callbacks run.
  ASSERT_TRUE(collection.removeModifiedCB(&counter));
  ASSERT_TRUE(collection.addModifiedCB(&last, KvListPos::LAST));
  // FIRST puts this callback ahead of the LAST one added before it, so the single announcement
  // below writes "first last ".
  ASSERT_TRUE(collection.addModifiedCB(&first, KvListPos::FIRST));
  kvtest::LogCapture log;
  // A position outside the enum is logged and refused, and a NULL callback is refused too.
  EXPECT_FALSE(collection.addModifiedCB(&first, static_cast<KvListPos::Pos>(7)));
  EXPECT_TRUE(log.contains("KvCameraCollection::addModifiedCB: Unrecognized position = 7."));
  EXPECT_FALSE(collection.addModifiedCB(NULL));
  ASSERT_TRUE(collection.addCameraCommand("Cam1", "x", "y", -1));
  EXPECT_EQ(order, "first last ");
}

}  // namespace
