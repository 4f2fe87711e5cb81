#pragma once

// Everything a user of the sonar localization library needs.
#include "KvRobotAndSonar.h"
#include "KvSonarLocalizationTask.h"
#include "KvSonarModel.h"
