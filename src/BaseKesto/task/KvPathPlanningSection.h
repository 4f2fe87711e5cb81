#pragma once

// The configuration section of the path planning task and its actions.
inline constexpr const char* kPathPlanningSection = "Path planning settings";
