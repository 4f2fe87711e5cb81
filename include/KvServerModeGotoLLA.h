#pragma once

#include <list>
#include <string>

#include "KvNetworking/KvServerMode.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvPose.h"

class KvArgumentBuilder;
class KvBaseLocalizationTask;
class KvMapInterface;
class KvPathPlanningTask;
class KvServerHandlerCommands;

// The server mode "GotoLLA": sends the robot to goals given as latitude,
// longitude and altitude, which the localization task converts to map
// coordinates, and tours lists of such goals without end. The path planning
// task plans and drives; its goal callbacks become the status text.
//
// Latitude, longitude and altitude are kept in a KvPose (x, y, th), so the
// kept altitude is normalised like a heading; only the status text shows it.
// The conversion gets the numbers as given.
//
// Threads: the commands run in the server thread, the goal callbacks in the
// planning thread or the robot cycle, userTask in the robot cycle. Every
// field of this class is read and written under the robot's lock (it is
// recursive); it is taken before the path planning task's own locks.
class KvServerModeGotoLLA : public KvServerMode {
 public:
  // map and home are kept for callers that want them; the mode uses neither.
  KvServerModeGotoLLA(KvServerBase* server, KvRobot* robot, KvBaseLocalizationTask* locTask,
                      KvPathPlanningTask* pathTask, KvMapInterface* map = nullptr,
                      KvPose home = KvPose());
  ~KvServerModeGotoLLA() override;

  void activate() override;
  // Left for another mode, the planner cancels what it has not finished
  // and a tour ends (a tour waiting behind the idle mode resumes).
  void deactivate() override;
  void userTask() override;

  void addGotoLLACommand(KvServerHandlerCommands* handlerCommands);
  void addTourGoalsInListCommand(KvServerHandlerCommands* handlerCommands);
  // "<latitude> <longitude> <altitude>"
  void gotoLLA(KvArgumentBuilder* arg);
  // Groups of "<latitude> <longitude> <altitude>".
  void tourGoalsInListCommand(KvArgumentBuilder* arg);

  void gotoPose(KvPose mapPose, KvPose llaPose, bool useHeading);
  // The two lists in step: each map goal and its latitude/longitude/altitude.
  void tourGoalsInList(std::list<KvPose> mapGoals, std::list<KvPose> llaGoals);
  void goalDone(KvPose goal);
  void goalFailed(KvPose goal);

 private:
  // The three numbers as a client gave them.
  struct LLA {
    double latitude;
    double longitude;
    double altitude;
    KvPose asPose() const { return KvPose(latitude, longitude, altitude); }
  };

  // Reads three finite numbers from word first on into lla; false when they are not.
  static bool readLLA(KvArgumentBuilder* arg, size_t first, LLA* lla);
  // Converts with the localization task, logging the outcome with prefix.
  bool convert(const char* prefix, const LLA& lla, KvPose* mapPose);
  int tourCount() const;
  void pickNextTourGoal();
  void planToNextTourGoal();
  void failTour();

  KvBaseLocalizationTask* myLocTask;
  KvPathPlanningTask* myPathTask;
  // The map and the home are given to the constructor and kept for the
  // owner; no operation uses them.
  [[maybe_unused]] KvMapInterface* myMap;
  KvPose myHome;
  KvPose myGoal;
  bool myUseHeading;
  KvPose myGoalLLA;
  KvPose myTourGoal;
  KvPose myTourGoalLLA;
  bool myTouring;
  bool myUseTourList;
  bool myDone;
  // Tour goals that failed one after another since the last reached.
  int myTourFailures = 0;
  std::list<KvPose> myTourList;
  std::list<KvPose> myTourListLLA;
  KvFunctor1C<KvServerModeGotoLLA, KvPose> myGoalDoneCB;
  KvFunctor1C<KvServerModeGotoLLA, KvPose> myGoalFailedCB;
  KvFunctor1C<KvServerModeGotoLLA, KvArgumentBuilder*> myGotoLLACB;
  KvFunctor1C<KvServerModeGotoLLA, KvArgumentBuilder*> myTourGoalsInListCB;
};
