/*
 * Shows the path planner's current goal to network clients as a marker that is steady, flashing or
 * hidden. The constructor registers a drawing callback with the drawings server. addToConfig binds
 * config parameters to member fields and adds a process-file callback that turns them into flash
 * times and drawing-data settings. Each drawing request runs drawDestination, which asks stepShow
 * whether the marker is visible now and replies over UDP. forgetConfig removes exactly the entries
 * this object added, so a later parse cannot write into it.
 */
#include "KvServerDrawingDestination.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerInfoDrawings.h"
#include "KvPathPlanningTask.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvDrawingData.h"
#include "Lumo/KvMath.h"

namespace {

const char* const SECTION = "Destination Drawing";

}  // namespace

using Self = KvServerDrawingDestination;

// The drawing callback is registered only when both drawings and pathTask are given;
// drawDestination reads myPathTask unchecked. The flash times start as always on (1 ms on, 0 off)
// until a processFile applies the configured mode.
KvServerDrawingDestination::KvServerDrawingDestination(KvServerInfoDrawings* drawings,
                                                       KvPathPlanningTask* pathTask,
                                                       const char* name)
    : myDrawings(drawings),
      myPathTask(pathTask),
      myName(name != nullptr ? name : ""),
      myDrawingData(new KvDrawingData("polyDots", KvColor(255, 255, 0), 800, 49, 200, "DefaultOn")),
      myOwnDrawingData(true),
      myOnMSec(1),
      myOffMSec(0),
      myHaveGoal(false),
      myShown(false),
      myConfig(nullptr),
      myProcessFileCB(this, &Self::processFile),
      myDrawCB(this, &Self::drawDestination) {
  resetConfigValues();
  myProcessFileCB.setName("KvServerDrawingDestination");
  if (myDrawings != nullptr && myPathTask != nullptr)
    myDrawings->addDrawing(myDrawingData, myName.c_str(), &myDrawCB);
}

// Config entries are detached before the drawing data goes, and the data is deleted only if this
// object owns it.
KvServerDrawingDestination::~KvServerDrawingDestination() {
  forgetConfig();
  if (myOwnDrawingData) delete myDrawingData;
}

void KvServerDrawingDestination::resetConfigValues() {
  snprintf(myDrawingMode, sizeof(myDrawingMode), "%s", "AlwaysOff");
  myFlashMSec = 1000;
  snprintf(myShape, sizeof(myShape), "%s", "polyDots");
  myPrimaryColor = 0xFFFF00;
  mySecondaryColor = 0;
  mySize = 800;
  myLayer = 49;
  myRefreshTime = 200;
}

void KvServerDrawingDestination::addToConfig(KvConfig* config) {
  if (config == nullptr) return;
  // Moving to another config first detaches from the old one, and the fields are reset so the new
  // entries start from defaults.
  forgetConfig();
  myConfig = config;
  resetConfigValues();
  config->setSectionComment(
      SECTION,
      "Controls the appearance of the destination.  Changes to the drawing mode (and flash rate) "
      "values will take effect immediately, but all other changes require Vistor to be "
      "restarted.");
  const KvPriority::Priority advanced = KvPriority::ADVANCED;
  const struct {
    KvConfigArg arg;
    const char* hint;
  } params[] = {
      {KvConfigArg("DrawingMode", myDrawingMode, "How the destination indicator is drawn.",
                   sizeof(myDrawingMode)),
       "Choices:AlwaysOff;;AlwaysOn;;Flash"},
      {KvConfigArg("FlashMSec", &myFlashMSec,
                   "The rate (in ms) at which the destination should be flashed; valid only when "
                   "DrawingMode is set to Flash.  If set to 0, the destination will not be drawn.",
                   0),
       nullptr},
      {KvConfigArg("Shape", myShape, "Shape to be drawn at the destination.", sizeof(myShape)),
       "Choices:polyDots;;polyArrows;;polyLine;;polyPoints;;polySegments"},
      {KvConfigArg("PrimaryColor", &myPrimaryColor, "The primary drawing color", 0, 0xFFFFFF),
       "Color"},
      {KvConfigArg("SecondaryColor", &mySecondaryColor, "The secondary drawing color", 0, 0xFFFFFF),
       "Color"},
      {KvConfigArg("Size", &mySize, "The size (in mm) of the destination to be drawn", 0), nullptr},
      {KvConfigArg("Layer", &myLayer, "The layer on which the destination is drawn", 0), nullptr},
      {KvConfigArg("RefreshTime", &myRefreshTime, "Rate (in msecs) at which to refresh the drawing",
                   50),
       nullptr}};
  // Each entry's address is taken right after it is added, as the section's last element;
  // forgetConfig later finds them by that address.
  for (const auto& param : params) {
    config->addParam(param.arg, SECTION, advanced, param.hint);
    // The section's list keeps its elements in place.
    myConfigEntries.push_back(&config->findSection(SECTION)->getParams()->back());
  }
  config->addProcessFileCB(&myProcessFileCB, 10);
}

// A later parse must not write into a destroyed object.
void KvServerDrawingDestination::forgetConfig() {
  if (myConfig == nullptr) return;
  myConfig->remProcessFileCB(&myProcessFileCB);
  KvConfigSection* section = myConfig->findSection(SECTION);
  if (section != nullptr)
    section->getParams()->remove_if([this](const KvConfigArg& entry) {
      return std::find(myConfigEntries.begin(), myConfigEntries.end(), &entry) !=
             myConfigEntries.end();
    });
  myConfigEntries.clear();
  myConfig = nullptr;
}

void KvServerDrawingDestination::setFlashTimes(int onMSec, int offMSec) {
  std::lock_guard<KvMutex> lock(myMutex);
  // Negative times become 0. For example, setFlashTimes(-5, 300) gives on 0 and off 300, and
  // stepShow then never shows the marker.
  myOnMSec = std::max(onMSec, 0);
  myOffMSec = std::max(offMSec, 0);
}

// Any owned previous data is deleted; takeOwnership decides whether this object deletes the new
// data later.
void KvServerDrawingDestination::setDrawingData(KvDrawingData* data, bool takeOwnership) {
  if (myOwnDrawingData) delete myDrawingData;
  myDrawingData = data;
  myOwnDrawingData = takeOwnership;
}

bool KvServerDrawingDestination::processFile() {
  if (myDrawingData == nullptr) return true;
  // AlwaysOff gives on 0, which blocks every showing branch of stepShow; AlwaysOn gives off 0,
  // which never hides. Flash with FlashMSec 0 is never drawn. An unknown mode leaves the flash
  // times unchanged.
  if (strcasecmp(myDrawingMode, "AlwaysOff") == 0)
    setFlashTimes(0, 1);
  else if (strcasecmp(myDrawingMode, "AlwaysOn") == 0)
    setFlashTimes(1, 0);
  else if (strcasecmp(myDrawingMode, "Flash") == 0)
    setFlashTimes(myFlashMSec, myFlashMSec);
  myDrawingData->setShape(myShape);
  myDrawingData->setPrimaryColor(KvColor(myPrimaryColor));
  myDrawingData->setSecondaryColor(KvColor(mySecondaryColor));
  myDrawingData->setSize(mySize);
  myDrawingData->setLayer(myLayer);
  myDrawingData->setDefaultRefreshTime(myRefreshTime);
  return true;
}

// A new goal, or one more than 1 unit from the last, is shown at once and restarts the timer.
// After that the marker hides once shown longer than onMSec and reappears once hidden longer than
// offMSec; with Flash at 1000 it is shown from 0 to 1000 ms, hidden to 2000, and so on. Not going
// to a goal hides it and forgets the goal.
bool KvServerDrawingDestination::stepShow(bool goingToGoal, const KvPose& goal) {
  int onMSec, offMSec;
  {
    // The times are copied under the mutex because setFlashTimes may change them from a config
    // parse.
    std::lock_guard<KvMutex> lock(myMutex);
    onMSec = myOnMSec;
    offMSec = myOffMSec;
  }
  if (!goingToGoal) {
    myHaveGoal = false;
    myShown = false;
  } else if ((!myHaveGoal || myLastGoal.squaredFindDistanceTo(goal) > 1) && onMSec != 0) {
    myHaveGoal = true;
    myShown = true;
    myLastChange.setToNow();
  } else if (!myShown && onMSec != 0 && myLastChange.mSecSince() > offMSec) {
    myShown = true;
    myLastChange.setToNow();
  } else if (myShown && offMSec != 0 && myLastChange.mSecSince() > onMSec) {
    myShown = false;
    myLastChange.setToNow();
  }
  myLastGoal = goal;
  return myShown;
}

void KvServerDrawingDestination::drawDestination(KvServerClient* client, KvNetPacket*) {
  const KvPose goal = myPathTask->getCurrentGoal();
  KvNetPacket reply;
  // The reply is byte4 1 followed by the goal's rounded x and y, or a single byte4 0 when hidden.
  if (stepShow(myPathTask->getGoingToGoalFlag(), goal)) {
    reply.byte4ToBuf(1);
    reply.byte4ToBuf(KvMath::roundInt(goal.getX()));
    reply.byte4ToBuf(KvMath::roundInt(goal.getY()));
  } else {
    reply.byte4ToBuf(0);
  }
  // With no client the reply is dropped, but stepShow's state has still advanced.
  if (client != nullptr) client->sendPacketUdp(&reply);
}
