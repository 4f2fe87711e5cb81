#pragma once

// Everything of the navigation library, for its users and tests.
#include "KvBaseLocalizationTask.h"
#include "KvMatrix.h"
#include "KvMultiRobotPoseAndRadius.h"
#include "KvPathPlan.h"
#include "KvPathPlanParams.h"
#include "KvPlanningGrid.h"
#include "KvPoseStorage.h"
#include "KvRobotPoseProb.h"
#include "KvRobotPoseSamples.h"
#include "KvRunningStats.h"
#include "KvSimMapSwitcher.h"
#include "KvSpline.h"
#include "KvSystemError.h"
#include "KvVINode.h"
#include "KvValueIteration.h"
