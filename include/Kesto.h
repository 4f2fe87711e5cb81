#pragma once

// Everything of the navigation library, for its users and tests.
#include "KvBaseLocalizationTask.h"
#include "KvMatrix.h"
#include "KvRobotPoseProb.h"
#include "KvRobotPoseSamples.h"
#include "KvSystemError.h"
