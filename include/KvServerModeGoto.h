#pragma once

#include <deque>
#include <string>
#include <vector>

#include "KvNetworking/KvServerMode.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvPose.h"

class KvArgumentBuilder;
class KvMapInterface;
class KvPathPlanningTask;
class KvServerHandlerCommands;

// The mode "Goto": sends the robot to a named goal of the map, to a pose,
// home, or on a tour of goals. The path planning task plans and drives;
// this mode hands it the goals and turns its goal-done and goal-failed
// callbacks into the status text clients read.
//
// Threads: every field of the mode (goal, flags, tour list, texts) is
// written and read under the robot's lock. The request handlers take it
// around each goal; the planner's callbacks take it too (the planner calls
// them without its own locks held; from the robot cycle the lock is held
// already), so the lock order is the robot's lock, then the planner's and
// the map's.
class KvServerModeGoto : public KvServerMode {
 public:
  KvServerModeGoto(KvServerBase* server, KvRobot* robot, KvPathPlanningTask* pathTask,
                   KvMapInterface* map, KvPose home = KvPose(),
                   KvRetFunctor<KvPose>* getHomePoseCB = nullptr);
  ~KvServerModeGoto() override;

  void activate() override;
  // Left for another mode, the planner cancels what it has not finished
  // and a tour ends (a tour waiting behind the idle mode resumes).
  void deactivate() override;
  void userTask() override;
  bool hasOngoingTask() override { return myTouring; }

  // The goal operations activate the mode; callers hold the robot's lock.
  void gotoGoal(const char* goal);
  void gotoPose(KvPose pose, bool useHeading);
  void home();
  void tourGoals();
  void tourGoalsInList(std::deque<std::string> goals);
  void addTourGoalsInListCommand(KvServerHandlerCommands* commands);

  void serverGotoGoal(KvServerClient* client, KvNetPacket* packet);
  void serverGotoPose(KvServerClient* client, KvNetPacket* packet);
  void serverHome(KvServerClient* client, KvNetPacket* packet);
  void serverTourGoals(KvServerClient* client, KvNetPacket* packet);
  void serverGoalName(KvServerClient* client, KvNetPacket* packet);
  void serverGetGoals(KvServerClient* client, KvNetPacket* packet);
  void tourGoalsInListCommand(KvArgumentBuilder* args);
  void goalDone(KvPose goal);
  void goalFailed(KvPose goal);

 private:
  using Handler = KvFunctor2C<KvServerModeGoto, KvServerClient*, KvNetPacket*>;

  void resetGoal();
  // A goal that cannot be planned: the goal in hand ends and the tour with
  // it; the status says why.
  void refuseGoal(const std::string& status);
  // The names of the map's goal objects in map order, under the map's lock.
  std::vector<std::string> goalNames();
  // The goals a tour visits in a round.
  size_t tourCount();
  void pickNextTourGoal();
  void planToNextTourGoal();
  void failTour();
  // Appends the goals a "TourGoalsList" piece names; false for a misplaced '*'.
  bool addTourPiece(const std::string& piece, std::deque<std::string>* goals);
  bool isGoalOfMap(const std::string& name);

  KvPathPlanningTask* myPathTask;
  KvMapInterface* myMap;
  KvPose myHome;
  KvRetFunctor<KvPose>* myGetHomePoseCB;
  KvPose myGoal;
  bool myUseHeading;
  std::string myGoalName;
  bool myGoingHome;
  bool myTouring;
  bool myUseTourList;
  std::deque<std::string> myTourList;
  // Tour goals that failed one after another since the last reached.
  size_t myTourFailures = 0;
  bool myDone;
  KvFunctor1C<KvServerModeGoto, KvPose> myGoalDoneCB;
  KvFunctor1C<KvServerModeGoto, KvPose> myGoalFailedCB;
  Handler myServerGotoGoalCB;
  Handler myServerGotoPoseCB;
  Handler myServerHomeCB;
  Handler myServerGoalNameCB;
  Handler myServerTourGoalsCB;
  Handler myServerGetGoalsCB;
  KvFunctor1C<KvServerModeGoto, KvArgumentBuilder*> myTourGoalsInListCB;
};
