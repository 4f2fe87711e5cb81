#pragma once

#include <string>

class KvPathPlanningTask;

// How the goto modes read why the planner's goal failed.

// The planner's status text, as much of it as a mode's status shows.
std::string kvPlannerStatus(KvPathPlanningTask* task);
// Whether a status text says "Robot lost", ignoring case.
bool kvSaysRobotLost(const std::string& status);
// Whether a goal failed because the robot is lost: a mode's status that the
// lost-robot safety set, or, when the safety has no mode to mark (as in the
// planner's own action group), the failure text it gave the planner.
bool kvFailedAsLost(const std::string& modeStatus, KvPathPlanningTask* task);
