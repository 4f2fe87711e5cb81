#pragma once

// Everything a user of the sonar localization library needs.
#include "KvRobotAndSonar.h"
#include "KvSonarModel.h"
