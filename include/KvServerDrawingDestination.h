#pragma once

#include <list>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvTime.h"

class KvConfig;
class KvConfigArg;
class KvDrawingData;
class KvNetPacket;
class KvPathPlanningTask;
class KvServerClient;
class KvServerInfoDrawings;

// A drawing of the path planner's current goal, shown steadily, flashing or
// not at all, its look set in the configuration section "Destination
// Drawing".
//
// Threads: drawDestination runs in the server thread; processFile in the
// thread that parses the configuration. The on and off times are written
// and read under myMutex; the show state belongs to the server thread.
class KvServerDrawingDestination {
 public:
  KvServerDrawingDestination(KvServerInfoDrawings* drawings, KvPathPlanningTask* pathTask,
                             const char* name = "Destination");
  virtual ~KvServerDrawingDestination();
  KvServerDrawingDestination(const KvServerDrawingDestination&) = delete;
  KvServerDrawingDestination& operator=(const KvServerDrawingDestination&) = delete;

  void addToConfig(KvConfig* config);
  // ms; 0 on never shows the goal, 0 off never hides it once shown.
  void setFlashTimes(int onMSec, int offMSec);
  void setDrawingData(KvDrawingData* data, bool takeOwnership);
  void drawDestination(KvServerClient* client, KvNetPacket* packet);
  bool processFile();

 private:
  void resetConfigValues();
  void forgetConfig();
  // Whether the goal shows now, after this request's step of the cycle.
  bool stepShow(bool goingToGoal, const KvPose& goal);

  KvServerInfoDrawings* myDrawings;
  KvPathPlanningTask* myPathTask;
  std::string myName;
  KvDrawingData* myDrawingData;
  bool myOwnDrawingData;
  KvMutex myMutex;
  int myOnMSec;
  int myOffMSec;
  bool myHaveGoal;
  bool myShown;
  KvPose myLastGoal;
  KvTime myLastChange;
  char myDrawingMode[512];
  int myFlashMSec;
  char myShape[512];
  int myPrimaryColor;
  int mySecondaryColor;
  int mySize;
  int myLayer;
  int myRefreshTime;
  KvConfig* myConfig;
  // What addToConfig added, to be taken out again.
  std::list<const KvConfigArg*> myConfigEntries;
  KvRetFunctorC<bool, KvServerDrawingDestination> myProcessFileCB;
  KvFunctor2C<KvServerDrawingDestination, KvServerClient*, KvNetPacket*> myDrawCB;
};
