/*
 * Runs the robot's "Goto" server mode, which drives to a named map goal, a given pose or the home
 * pose, or tours goals either in map order or from a supplied list. Network handlers and the text
 * command parse requests and, under the robot lock, call gotoGoal, gotoPose, home, tourGoals or
 * tourGoalsInList. Each of these resets the goal state and calls activate to start path planning.
 * The path task later reports the outcome through goalDone or goalFailed, which set the status,
 * mark the mode done, or plan to the next tour goal. The handlers and callbacks in this file take
 * the robot lock before touching the shared goal and tour fields (myTouring, myTourList,
 * myTourFailures, myGoalName).
 */
#include "KvServerModeGoto.h"

#include <mutex>

#include "KvGoalFailure.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerHandlerCommands.h"
#include "KvPathPlanningTask.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvMapObject.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvUtil.h"

namespace {

constexpr uint16_t REPLY_SIZE = 32005;
// Characters of a goal name that "gotoGoal" uses.
constexpr int GOAL_NAME_CHARS = 510;

// Type names match case-insensitively, and only these two map object types count as goals.
bool isGoalType(const char* type) {
  return KvUtil::strcasecmp(type, "GoalWithHeading") == 0 || KvUtil::strcasecmp(type, "Goal") == 0;
}

// Strips spaces, tabs, CR and LF from both ends; e.g. "  Dock 1 \n" gives "Dock 1", and an
// all-blank string gives "".
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

KvServerModeGoto::KvServerModeGoto(KvServerBase* server, KvRobot* robot,
                                   KvPathPlanningTask* pathTask, KvMapInterface* map, KvPose home,
                                   KvRetFunctor<KvPose>* getHomePoseCB)
    : KvServerMode(robot, server, "Goto"),
      myPathTask(pathTask),
      myMap(map),
      myHome(home),
      myGetHomePoseCB(getHomePoseCB),
      myUseHeading(true),
      myGoingHome(false),
      myTouring(false),
      myUseTourList(false),
      myDone(false),
      myGoalDoneCB(this, &KvServerModeGoto::goalDone),
      myGoalFailedCB(this, &KvServerModeGoto::goalFailed),
      myServerGotoGoalCB(this, &KvServerModeGoto::serverGotoGoal),
      myServerGotoPoseCB(this, &KvServerModeGoto::serverGotoPose),
      myServerHomeCB(this, &KvServerModeGoto::serverHome),
      myServerGoalNameCB(this, &KvServerModeGoto::serverGoalName),
      myServerTourGoalsCB(this, &KvServerModeGoto::serverTourGoals),
      myServerGetGoalsCB(this, &KvServerModeGoto::serverGetGoals),
      myTourGoalsInListCB(this, &KvServerModeGoto::tourGoalsInListCommand) {
  // These are registered before the server check, so goal outcomes are received even when no
  // server is given.
  myPathTask->addGoalDoneCB(&myGoalDoneCB);
  myPathTask->addGoalFailedCB(&myGoalFailedCB);
  // Without a server no network requests are registered, but the mode can still be driven by
  // direct calls.
  if (myServer == nullptr) return;
  addModeData("gotoGoal", "sends the robot to the goal", &myServerGotoGoalCB, "string: goal",
              "none", "Navigation", "RETURN_NONE");
  addModeData("gotoPose", "sends the robot to a given x, y and optional heading",
              &myServerGotoPoseCB, "byte4: x byte4: y (optional) byte4: th", "none", "Navigation",
              "RETURN_NONE");
  addModeData("home", "Sends the robot to where it started up", &myServerHomeCB, "none", "none",
              "Navigation", "RETURN_NONE");
  myServer->addData("goalName", "current goal name", &myServerGoalNameCB, "none", "string",
                    "Navigation", "RETURN_SINGLE");
  // Touring needs the map's goal list, so this request exists only when there is a map.
  if (myMap != nullptr)
    addModeData("tourGoals", "sends the robot on a tour of all the goals", &myServerTourGoalsCB,
                "none", "none", "Navigation", "RETURN_NONE");
  // The map service registers "getGoals" first in the program; then this one is refused.
  myServer->addData("getGoals", "gets the list of goals", &myServerGetGoalsCB, "none",
                    "<repeat> string: goal", "NavigationInfo", "RETURN_SINGLE");
}

// The task must not call back into a destroyed mode.
KvServerModeGoto::~KvServerModeGoto() {
  myPathTask->remGoalDoneCB(&myGoalDoneCB);
  myPathTask->remGoalFailedCB(&myGoalFailedCB);
}

// Clears every per-goal field so one request's goal, tour or failure count does not carry into the
// next; heading use returns to its default of true.
void KvServerModeGoto::resetGoal() {
  myGoingHome = false;
  myTouring = false;
  myTourFailures = 0;
  myGoalName.clear();
  myUseHeading = true;
}

void KvServerModeGoto::activate() {
  // If baseActivate refuses, nothing is planned and the stored goal stays as set until a later
  // successful activate.
  if (!baseActivate()) return;
  // A tour takes precedence; otherwise a non-empty name means a map goal, and an empty one means
  // the pose in myGoal, as set by gotoPose or home.
  if (myTouring) {
    planToNextTourGoal();
  } else if (!myGoalName.empty()) {
    if (!myPathTask->pathPlanToGoal(myGoalName.c_str(), true)) {
      KvLog::log(KvLog::Terse, "Error: Could not plan a path to \"%s\".",
                 KvLogText::escape(myGoalName.c_str()).c_str());
      refuseGoal("Failed to plan to " + myGoalName);
    }
  } else if (!myPathTask->pathPlanToPose(myGoal, myUseHeading, true)) {
    KvLog::log(KvLog::Terse, "Error: Could not plan a path to point.");
    refuseGoal("Failed to plan to point");
  }
  // This is cleared whatever the planning result, so userTask keeps refreshing the activity time
  // until goalDone or goalFailed marks the goal finished.
  myDone = false;
  setActivityTimeToNow();
}

// The goal asked for replaces the one in hand even when it is refused: that
// one is no longer wanted, and its end would be reported under the new
// goal's name.
void KvServerModeGoto::refuseGoal(const std::string& status) {
  myPathTask->cancelUnfinishedPathPlan();
  myTouring = false;
  myStatus = status;
}

// A goal the planner has not started driving to would otherwise take the
// robot from the next mode once its plan is ready.
void KvServerModeGoto::deactivate() {
  // Only when leaving for another mode; a tour survives a switch to the idle mode, so activate
  // plans its next goal again.
  if (isLeftForAnotherMode()) {
    myPathTask->cancelUnfinishedPathPlan();
    if (!isLeftForIdleMode()) myTouring = false;
  }
  baseDeactivate();
}

void KvServerModeGoto::userTask() {
  // Keeps the mode looking busy while a goal is in progress; once myDone is set, the activity time
  // stops advancing.
  if (!myDone) setActivityTimeToNow();
}

void KvServerModeGoto::gotoGoal(const char* goal) {
  // resetGoal clears myGoalName, so the new name is stored after it.
  resetGoal();
  myGoalName = goal;
  myMode = "Goto goal";
  myStatus = "Going to " + myGoalName;
  activate();
}

void KvServerModeGoto::gotoPose(KvPose pose, bool useHeading) {
  resetGoal();
  myGoal = pose;
  myUseHeading = useHeading;
  myStatus = "Going to point";
  myMode = "Goto point";
  activate();
}

void KvServerModeGoto::home() {
  resetGoal();
  // The callback, when given, supplies the current home pose; otherwise the pose passed to the
  // constructor is used.
  myGoal = myGetHomePoseCB != nullptr ? myGetHomePoseCB->invokeR() : myHome;
  myUseHeading = true;
  myGoingHome = true;
  myStatus = "Returning home";
  myMode = "Go home";
  activate();
}

void KvServerModeGoto::tourGoals() {
  // The current goal name survives resetGoal, so map-order touring continues after the goal the
  // robot was heading to.
  const std::string current = myGoalName;
  resetGoal();
  myGoalName = current;
  myTouring = true;
  myUseTourList = false;
  myMode = "Touring goals";
  KvLog::log(KvLog::Normal, "Touring goals");
  activate();
}

void KvServerModeGoto::tourGoalsInList(std::deque<std::string> goals) {
  const std::string current = myGoalName;
  resetGoal();
  myGoalName = current;
  myTouring = true;
  myUseTourList = true;
  // The list is taken by value and moved in, so the caller's copy is untouched.
  myTourList = std::move(goals);
  myMode = "Touring goals";
  KvLog::log(KvLog::Normal, "Tour goals: touring %d goals from given list",
             static_cast<int>(myTourList.size()));
  activate();
}

std::vector<std::string> KvServerModeGoto::goalNames() {
  std::vector<std::string> names;
  if (myMap == nullptr) return names;
  // The map lock is held while walking its objects, and names are copied so the result stays valid
  // after unlock.
  myMap->lock();
  for (const KvMapObject* object : *myMap->getMapObjects())
    if (isGoalType(object->getType())) names.push_back(object->getName());
  myMap->unlock();
  return names;
}

void KvServerModeGoto::pickNextTourGoal() {
  // With no map, the next tour goal name is empty.
  if (myMap == nullptr) {
    myGoalName.clear();
    return;
  }
  if (myUseTourList) {
    // Rotates the list: the front goal is taken and put back at the end, so the tour cycles; e.g.
    // [A, B, C] gives A and leaves [B, C, A].
    myGoalName = myTourList.front();
    myTourList.pop_front();
    myTourList.push_back(myGoalName);
    KvLog::log(KvLog::Verbose, "Tour goals: popped next goal \"%s\" from user's list.",
               KvLogText::escape(myGoalName.c_str()).c_str());
  } else {
    // Chooses the goal after the current one and wraps to the first. With names A, B, C, current B
    // gives C, while current C (the last index is never compared) or an unknown name gives A. Name
    // comparison ignores case.
    const std::vector<std::string> names = goalNames();
    std::string next = names.empty() ? "" : names.front();
    for (size_t i = 0; i + 1 < names.size(); ++i)
      if (KvUtil::strcasecmp(names[i].c_str(), myGoalName.c_str()) == 0) {
        next = names[i + 1];
        break;
      }
    myGoalName = next;
  }
  myStatus = "Touring to " + myGoalName;
}

// Number of goals in a tour round: the list size or the map's goal count, and zero when not
// touring.
size_t KvServerModeGoto::tourCount() {
  if (myTouring && myUseTourList) return myTourList.size();
  if (myTouring && myMap != nullptr) return goalNames().size();
  return 0;
}

void KvServerModeGoto::planToNextTourGoal() {
  // Each goal of the round is tried at most once per call; a round of zero goals (empty list, no
  // map goals, or not touring) goes straight to failTour.
  const size_t tries = tourCount();
  for (size_t i = 0; i < tries; ++i) {
    pickNextTourGoal();
    if (myPathTask->pathPlanToGoal(myGoalName.c_str(), true)) return;
    KvLog::log(KvLog::Terse, "Tour goals: Warning: failed to plan a path to \"%s\".",
               KvLogText::escape(myGoalName.c_str()).c_str());
  }
  failTour();
}

// No goal of the tour is reached: the tour ends, and the goal in hand with it.
void KvServerModeGoto::failTour() {
  KvLog::log(KvLog::Terse, "Tour goals: Warning: failed to find a path to any goal.");
  refuseGoal("Failed touring goals: All goals failed.");
}

void KvServerModeGoto::goalDone(KvPose) {
  // Called from the path task; the robot lock guards the mode state shared with the network
  // handlers.
  std::lock_guard<KvRobot> lock(*myRobot);
  // An outcome that arrives while this mode is not active is ignored.
  if (!isActive()) return;
  if (myGoingHome) {
    myDone = true;
    myStatus = "Returned home";
  } else if (myTouring) {
    // A reached tour goal restarts the failure count, so only consecutive failures end the tour.
    myTourFailures = 0;
    planToNextTourGoal();
  } else if (!myGoalName.empty()) {
    myDone = true;
    myStatus = "Arrived at " + myGoalName;
  } else {
    // Stays busy until deactivated or given a new goal.
    myStatus = "Arrived at point";
  }
}

void KvServerModeGoto::goalFailed(KvPose) {
  std::lock_guard<KvRobot> lock(*myRobot);
  if (!isActive()) return;
  KvMapInterface* map = myPathTask->getMap();
  // An unloaded map (null, or an empty file name) ends the goal with its own status before any
  // tour handling.
  if (map == nullptr || map->getFileName()[0] == '\0') {
    myDone = true;
    myStatus = "Failed driving because map empty";
    KvLog::log(KvLog::Normal, "Failed driving because map empty");
    return;
  }
  if (myTouring) {
    if (kvFailedAsLost(myStatus, myPathTask)) {
      myStatus = "Failed touring because robot lost";
      myTouring = false;
    } else if (++myTourFailures >= tourCount()) {
      // Each goal of the tour failed in turn: another round fails alike.
      failTour();
    } else {
      // Another goal of the round is tried; e.g. with 3 tour goals, failures 1 and 2 replan, and
      // the third in a row calls failTour.
      planToNextTourGoal();
    }
    return;
  }
  myDone = true;
  // The status before this failure is kept because the lost check below must read it, not the
  // failure text written next.
  const std::string oldStatus = myStatus;
  if (myGoingHome)
    myStatus = "Failed to get home";
  else if (!myGoalName.empty())
    myStatus = "Failed to get to " + myGoalName;
  else
    myStatus = "Failed to get to point";
  if (kvSaysRobotLost(oldStatus)) {
    myStatus += " because robot lost";
    return;
  }
  // Otherwise the planner's own status text is appended in parentheses.
  myStatus += " (" + kvPlannerStatus(myPathTask) + ")";
}

void KvServerModeGoto::serverGotoGoal(KvServerClient* client, KvNetPacket* packet) {
  char goal[GOAL_NAME_CHARS + 1];
  // bufToStr is given the buffer size, so at most GOAL_NAME_CHARS characters of the name are kept.
  packet->bufToStr(goal, sizeof(goal));
  // Without a name the mode would take the goal for a pose and drive to the
  // last pose it was given.
  if (goal[0] == '\0') {
    KvLog::log(KvLog::Normal,
               "KvServerModeGoto::serverGotoGoal: request from %s without a goal name, ignored",
               client->logIPString().c_str());
    return;
  }
  KvLog::log(KvLog::Normal, "Going to goal %s", KvLogText::escape(goal).c_str());
  // The lock is taken after the check and log, so an ignored request never holds it.
  std::lock_guard<KvRobot> lock(*myRobot);
  gotoGoal(goal);
}

void KvServerModeGoto::serverGotoPose(KvServerClient* client, KvNetPacket* packet) {
  const double x = packet->bufToByte4();
  const double y = packet->bufToByte4();
  // A request without both coordinates would send the robot to a made-up point.
  if (!packet->isValid()) {
    KvLog::log(KvLog::Normal,
               "KvServerModeGoto::serverGotoPose: request from %s too short (%d bytes), ignored",
               client->logIPString().c_str(), packet->getDataLength());
    return;
  }
  // A heading is used only when bytes remain after x and y; otherwise th is 0 and gotoPose is told
  // to ignore it.
  const bool useHeading = packet->getDataReadLength() < packet->getDataLength();
  const double th = useHeading ? packet->bufToByte4() : 0;
  KvLog::log(KvLog::Normal, "Going to point");
  std::lock_guard<KvRobot> lock(*myRobot);
  gotoPose(KvPose(x, y, th), useHeading);
}

void KvServerModeGoto::serverHome(KvServerClient*, KvNetPacket*) {
  KvLog::log(KvLog::Normal, "Going home");
  std::lock_guard<KvRobot> lock(*myRobot);
  home();
}

void KvServerModeGoto::serverTourGoals(KvServerClient*, KvNetPacket*) {
  KvLog::log(KvLog::Normal, "Touring goals");
  std::lock_guard<KvRobot> lock(*myRobot);
  tourGoals();
}

void KvServerModeGoto::serverGoalName(KvServerClient* client, KvNetPacket*) {
  // The name is copied into the reply under the lock, and the send happens after release, so the
  // lock is not held during it.
  KvNetPacket reply(REPLY_SIZE);
  {
    std::lock_guard<KvRobot> lock(*myRobot);
    reply.strToBuf(myGoalName.c_str());
  }
  client->sendPacketTcp(&reply);
}

void KvServerModeGoto::serverGetGoals(KvServerClient* client, KvNetPacket*) {
  KvLog::log(KvLog::Verbose, "getGoals requested");
  KvNetPacket reply(REPLY_SIZE);
  // Each goal name is written as its own string, in map order, into one reply.
  for (const std::string& name : goalNames()) reply.strToBuf(name.c_str());
  client->sendPacketTcp(&reply);
}

void KvServerModeGoto::addTourGoalsInListCommand(KvServerHandlerCommands* commands) {
  // Registers the text command; its argument is parsed by tourGoalsInListCommand.
  commands->addStringCommand(
      "TourGoalsList",
      "Tour goals in the given list. Separate goal names with commas. To add multiple goals with "
      "a common prefix, use the prefix followed by a *.",
      &myTourGoalsInListCB);
}

// True when the map has an object of that name of type Goal or GoalWithHeading, searched under the
// map lock; false when there is no map.
bool KvServerModeGoto::isGoalOfMap(const std::string& name) {
  if (myMap == nullptr) return false;
  myMap->lock();
  const bool found = myMap->findMapObject(name.c_str(), "Goal", false) != nullptr ||
                     myMap->findMapObject(name.c_str(), "GoalWithHeading", false) != nullptr;
  myMap->unlock();
  return found;
}

bool KvServerModeGoto::addTourPiece(const std::string& piece, std::deque<std::string>* goals) {
  // A piece without '*' is an exact goal name; an unknown name is only logged, and the command
  // still continues.
  const size_t star = piece.find('*');
  if (star == std::string::npos) {
    if (isGoalOfMap(piece)) {
      goals->push_back(piece);
      KvLog::log(KvLog::Normal, "Tour goals: adding \"%s\" to tour list.",
                 KvLogText::escape(piece.c_str()).c_str());
    } else {
      KvLog::log(KvLog::Terse,
                 "Tour goals: Warning: not adding \"%s\" to tour list; no goal by that name found "
                 "in the map.",
                 KvLogText::escape(piece.c_str()).c_str());
    }
    return true;
  }
  // The '*' must be last; e.g. "Dock*" is accepted, but "Do*ck" returns false, which aborts the
  // whole command.
  if (star != piece.size() - 1) {
    KvLog::log(KvLog::Terse,
               "Tour goals: Error in goal list; the '*' wildcard must be the last character in the "
               "goal name (in \"%s\"). starPos=%d, npos=%d, size=%d",
               KvLogText::escape(piece.c_str()).c_str(), static_cast<int>(star), -1,
               static_cast<int>(piece.size()));
    return false;
  }
  // Prefix matching is case-sensitive and in map order; a lone "*" has an empty prefix and adds
  // every goal.
  const std::string prefix = piece.substr(0, star);
  KvLog::log(KvLog::Normal, "Tour goals: searching for goals with prefix \"%s\"...",
             KvLogText::escape(prefix.c_str()).c_str());
  for (const std::string& name : goalNames())
    if (name.compare(0, prefix.size(), prefix) == 0) {
      goals->push_back(name);
      KvLog::log(KvLog::Normal, "\t...Adding matching goal \"%s\" to tour.",
                 KvLogText::escape(name.c_str()).c_str());
    }
  return true;
}

void KvServerModeGoto::tourGoalsInListCommand(KvArgumentBuilder* args) {
  std::string words;
  // The arguments are rejoined with single spaces, so goal names containing spaces survive before
  // the text is split on commas.
  for (size_t i = 0; i < args->getArgc(); ++i)
    words += (i > 0 ? " " : "") + std::string(args->getArg(i));
  std::deque<std::string> goals;
  size_t start = 0;
  // The <= bound lets the text after the last comma be handled; e.g. "A, B*," yields "A", "B*" and
  // an empty piece that is skipped. An empty command yields one empty piece, so the tour starts
  // with no goals and fails at once.
  while (start <= words.size()) {
    size_t comma = words.find(',', start);
    if (comma == std::string::npos) comma = words.size();
    const std::string piece = trimmed(words.substr(start, comma - start));
    // A malformed wildcard stops the command before the tour is changed.
    if (!piece.empty() && !addTourPiece(piece, &goals)) return;
    start = comma + 1;
  }
  // The map lookups above ran without the robot lock; only starting the tour takes it.
  std::lock_guard<KvRobot> lock(*myRobot);
  tourGoalsInList(goals);
}
