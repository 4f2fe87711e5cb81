/*
 * Sends the robot to goals given as latitude, longitude and altitude, either alone or as a
 * repeating tour. The two text commands parse their numbers with readLLA and check them with
 * badLatLon. convert then turns them into map coordinates through the localization task. The map
 * pose and the original LLA numbers go to gotoPose or tourGoalsInList, which take the robot lock,
 * store the goal and call activate to plan with the path task. goalDone and goalFailed then
 * advance or end the tour. A tour keeps two parallel lists, map poses and LLA poses, rotated
 * together so each map goal stays paired with the LLA text shown in the status.
 */
#include "KvServerModeGotoLLA.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "KvBaseLocalizationTask.h"
#include "KvFiniteArgs.h"
#include "KvGoalFailure.h"
#include "KvNetworking/KvServerHandlerCommands.h"
#include "KvPathPlanningTask.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvRobot.h"

namespace {

// Latitudes and longitudes beyond this (degrees) are refused.
const double MAX_DEGREES = 360;

// " %.6f %.6f %.2f" of latitude, longitude and altitude.
std::string llaText(const KvPose& lla) {
  char text[128];
  snprintf(text, sizeof(text), " %.6f %.6f %.2f", lla.getX(), lla.getY(), lla.getTh());
  return text;
}

// Refuses when either coordinate's magnitude exceeds MAX_DEGREES; e.g. 45, -400 is refused and
// logged, while 45, -120 passes.
bool badLatLon(double latitude, double longitude) {
  if (std::fabs(latitude) <= MAX_DEGREES && std::fabs(longitude) <= MAX_DEGREES) return false;
  KvLog::log(KvLog::Normal, "Bad latitude or longitude or both %g %g", latitude, longitude);
  return true;
}

}  // namespace

using Self = KvServerModeGotoLLA;

KvServerModeGotoLLA::KvServerModeGotoLLA(KvServerBase* server, KvRobot* robot,
                                         KvBaseLocalizationTask* locTask,
                                         KvPathPlanningTask* pathTask, KvMapInterface* map,
                                         KvPose home)
    : KvServerMode(robot, server, "GotoLLA"),
      myLocTask(locTask),
      myPathTask(pathTask),
      myMap(map),
      myHome(home),
      myUseHeading(false),
      myTouring(false),
      myUseTourList(false),
      myDone(false),
      myGoalDoneCB(this, &Self::goalDone),
      myGoalFailedCB(this, &Self::goalFailed),
      myGotoLLACB(this, &Self::gotoLLA),
      myTourGoalsInListCB(this, &Self::tourGoalsInListCommand) {
  // No server data are registered here; requests come only through addGotoLLACommand and
  // addTourGoalsInListCommand.
  myPathTask->addGoalDoneCB(&myGoalDoneCB);
  myPathTask->addGoalFailedCB(&myGoalFailedCB);
}

// The task must not call back into a destroyed mode.
KvServerModeGotoLLA::~KvServerModeGotoLLA() {
  myPathTask->remGoalDoneCB(&myGoalDoneCB);
  myPathTask->remGoalFailedCB(&myGoalFailedCB);
}

void KvServerModeGotoLLA::addGotoLLACommand(KvServerHandlerCommands* handlerCommands) {
  handlerCommands->addStringCommand(
      "GotoGoalLLA", "Go to a goal defined by Latitude, Longitude, and Altitude coords ",
      &myGotoLLACB);
}

void KvServerModeGotoLLA::addTourGoalsInListCommand(KvServerHandlerCommands* handlerCommands) {
  handlerCommands->addStringCommand(
      "TourLLAGoalsList",
      "Tour goals defined by latitude longitude and altitude in the given list.",
      &myTourGoalsInListCB);
}

bool KvServerModeGotoLLA::readLLA(KvArgumentBuilder* arg, size_t first, LLA* lla) {
  // Reads three numbers starting at index first; if areFiniteNumbers refuses them, lla is left
  // unchanged.
  if (!areFiniteNumbers(*arg, first, 3)) return false;
  *lla = LLA{arg->getArgDouble(first), arg->getArgDouble(first + 1), arg->getArgDouble(first + 2)};
  return true;
}

// The numbers given are converted as they are; the KvPose kept for the
// status text would fold the altitude like a heading.
bool KvServerModeGotoLLA::convert(const char* prefix, const LLA& lla, KvPose* mapPose) {
  KvLog::log(KvLog::Normal, "%s: LLA %g %g %g", prefix, lla.latitude, lla.longitude, lla.altitude);
  double ea = 0, no = 0, up = 0;
  // The conversion fills east, north and up, and the up value is only logged.
  if (!myLocTask->convertLLA2RobotCoords(lla.latitude, lla.longitude, lla.altitude, ea, no, up)) {
    KvLog::log(KvLog::Normal, "convertLLA2RobotCoords: false");
    return false;
  }
  KvLog::log(KvLog::Normal, "convertLLA2RobotCoords: ENU %g %g %g", ea, no, up);
  *mapPose = KvPose(ea, no, 0);
  return true;
}

void KvServerModeGotoLLA::gotoLLA(KvArgumentBuilder* arg) {
  KvLog::log(KvLog::Normal, "GotoLLA: Begin");
  LLA lla;
  if (!readLLA(arg, 0, &lla)) {
    KvLog::log(KvLog::Normal, "Bad argument to convertLLA2RobotCoordsCallBack %s",
               KvLogText::escape(arg->getJoinedString()).c_str());
    return;
  }
  if (badLatLon(lla.latitude, lla.longitude)) return;
  KvPose mapPose;
  if (!convert("gotoLLA", lla, &mapPose)) return;
  // The map pose is planned; the LLA numbers are kept only for status text.
  gotoPose(mapPose, lla.asPose(), false);
}

void KvServerModeGotoLLA::tourGoalsInListCommand(KvArgumentBuilder* arg) {
  KvLog::log(KvLog::Normal, "tourGoalsInListCommand: Begin");
  // Each goal takes exactly three arguments; e.g. 6 arguments make two goals, and 7 are refused.
  if (arg->getArgc() % 3 != 0) {
    KvLog::log(KvLog::Normal, "Bad argument to tourGoalsInListCommand %s",
               KvLogText::escape(arg->getJoinedString()).c_str());
    return;
  }
  std::list<KvPose> mapGoals;
  std::list<KvPose> llaGoals;
  for (size_t first = 0; first < arg->getArgc(); first += 3) {
    LLA lla;
    // A non-numeric or out-of-range triple aborts the whole command. A triple the localization
    // task cannot convert is only skipped, which keeps both lists the same length.
    if (!readLLA(arg, first, &lla)) {
      KvLog::log(KvLog::Normal, "Bad argument to tourGoalsInListCommand %s",
                 KvLogText::escape(arg->getJoinedString()).c_str());
      return;
    }
    if (badLatLon(lla.latitude, lla.longitude)) return;
    KvPose mapPose;
    if (!convert("tourGoalsInListCommand", lla, &mapPose)) continue;
    mapGoals.push_back(mapPose);
    llaGoals.push_back(lla.asPose());
  }
  // With no arguments or no convertible triple, the lists are empty and the tour fails at once.
  tourGoalsInList(mapGoals, llaGoals);
}

void KvServerModeGotoLLA::gotoPose(KvPose mapPose, KvPose llaPose, bool useHeading) {
  // Takes the robot lock itself, as do tourGoalsInList, goalDone and goalFailed.
  std::lock_guard<KvRobot> lock(*myRobot);
  // A single goal ends any tour.
  myTouring = false;
  myGoal = mapPose;
  myGoalLLA = llaPose;
  myUseHeading = useHeading;
  myStatus = "Going to LLA point" + llaText(llaPose);
  myMode = "Goto point";
  activate();
}

void KvServerModeGotoLLA::tourGoalsInList(std::list<KvPose> mapGoals, std::list<KvPose> llaGoals) {
  std::lock_guard<KvRobot> lock(*myRobot);
  myTouring = true;
  // A new tour starts with no failures counted.
  myTourFailures = 0;
  myUseTourList = true;
  myTourList = std::move(mapGoals);
  myTourListLLA = std::move(llaGoals);
  myMode = "Touring goals";
  KvLog::log(KvLog::Normal, "Tour goals: touring %d goals from given list",
             static_cast<int>(myTourList.size()));
  std::string goals = "Goals are ";
  for (const KvPose& goal : myTourList) {
    char text[64];
    snprintf(text, sizeof(text), "%g %g, ", goal.getX(), goal.getY());
    goals += text;
  }
  KvLog::logString(KvLog::Normal, goals.c_str());
  activate();
}

void KvServerModeGotoLLA::activate() {
  KvLog::log(KvLog::Normal, "KvServerModeGotoLLA::activate");
  if (!baseActivate()) return;
  if (myTouring) {
    planToNextTourGoal();
  } else if (!myPathTask->pathPlanToPose(myGoal, myUseHeading, true)) {
    KvLog::log(KvLog::Terse, "Error: Could not plan a path to point.");
    myStatus = "Failed to plan to point";
  }
  myDone = false;
  setActivityTimeToNow();
}

// A goal the planner has not started driving to would otherwise take the
// robot from the next mode once its plan is ready.
void KvServerModeGotoLLA::deactivate() {
  if (isLeftForAnotherMode()) {
    myPathTask->cancelUnfinishedPathPlan();
    if (!isLeftForIdleMode()) myTouring = false;
  }
  baseDeactivate();
}

void KvServerModeGotoLLA::userTask() {
  if (!myDone) setActivityTimeToNow();
}

int KvServerModeGotoLLA::tourCount() const {
  // Zero unless touring a list; the value bounds both the tries per round and the failures
  // allowed.
  return myTouring && myUseTourList ? static_cast<int>(myTourList.size()) : 0;
}

void KvServerModeGotoLLA::pickNextTourGoal() {
  // splice moves the first element to the end; e.g. [P, Q, R] becomes [Q, R, P], and P, now last,
  // is the goal. Both lists turn in step.
  myTourList.splice(myTourList.end(), myTourList, myTourList.begin());
  myTourListLLA.splice(myTourListLLA.end(), myTourListLLA, myTourListLLA.begin());
  myTourGoal = myTourList.back();
  myTourGoalLLA = myTourListLLA.back();
  KvLog::log(KvLog::Normal, "Tour goals: popped next goal \"%g %g\" from user's list.",
             myTourGoal.getX(), myTourGoal.getY());
  myStatus = "Touring to LLA point" + llaText(myTourGoalLLA);
}

void KvServerModeGotoLLA::planToNextTourGoal() {
  const int count = tourCount();
  // pickNextTourGoal runs only when count is positive, so it is never called on an empty list.
  for (int i = 0; i < count; ++i) {
    pickNextTourGoal();
    // Tour goals are planned without heading.
    if (myPathTask->pathPlanToPose(myTourGoal, false, true)) return;
    KvLog::log(KvLog::Normal, "Tour goals: Warning: failed to plan a path to \"%g %g\".",
               myTourGoal.getX(), myTourGoal.getY());
  }
  failTour();
}

// No goal of the tour is reached: the tour ends, and the goal in hand, which
// is not the tour's, is no longer wanted.
void KvServerModeGotoLLA::failTour() {
  KvLog::log(KvLog::Normal, "Tour goals: Warning: failed to find a path to any goal.");
  myPathTask->cancelUnfinishedPathPlan();
  myTouring = false;
  myStatus = "Failed touring goals: All goals failed.";
}

void KvServerModeGotoLLA::goalDone(KvPose) {
  std::lock_guard<KvRobot> lock(*myRobot);
  if (!isActive()) return;
  if (myTouring) {
    // A reached goal restarts the failure count, so only consecutive failures end the tour.
    myTourFailures = 0;
    planToNextTourGoal();
    return;
  }
  // Like a pose goal: the mode stays busy until told otherwise.
  myStatus = "Arrived at LLA point" + llaText(myGoalLLA);
}

void KvServerModeGotoLLA::goalFailed(KvPose) {
  std::lock_guard<KvRobot> lock(*myRobot);
  if (!isActive()) return;
  if (myTouring) {
    if (kvFailedAsLost(myStatus, myPathTask)) {
      myStatus = "Failed touring because robot lost";
      myTouring = false;
    } else if (++myTourFailures >= tourCount()) {
      // Each goal of the tour failed in turn: another round fails alike.
      failTour();
    } else {
      planToNextTourGoal();
    }
    return;
  }
  // Read before the status below is overwritten with the failure text.
  const bool lost = kvSaysRobotLost(myStatus);
  myDone = true;
  myStatus = "Failed to get to LLA point" + llaText(myGoalLLA);
  if (lost) {
    myStatus += " because robot lost";
    return;
  }
  // Otherwise the planner's own status text is appended in parentheses.
  myStatus += " (" + kvPlannerStatus(myPathTask) + ")";
}
