#pragma once

#include <utility>
#include <vector>

#include "Lumo/KvPTZ.h"

namespace kvtest {

// The smallest camera driver: records what it is asked and the packets it
// is handed; it cannot zoom.
class RecordingPTZ : public KvPTZ {
 public:
  explicit RecordingPTZ(KvRobot* robot = nullptr) : KvPTZ(robot) {}
  bool init() override { return true; }
  bool pan(double) override { return true; }
  bool panRel(double) override { return true; }
  bool tilt(double degrees) override {
    tilts.push_back(degrees);
    return true;
  }
  bool tiltRel(double degrees) override {
    relTilts.push_back(degrees);
    return true;
  }
  bool panTilt(double pan, double tilt) override {
    panTilts.push_back({pan, tilt});
    return true;
  }
  bool panTiltRel(double, double) override { return true; }
  bool canZoom() const override { return false; }
  double getPan() const override { return 0; }
  double getTilt() const override { return 0; }
  double getMaxPosPan() const override { return 90; }
  double getMaxNegPan() const override { return -90; }
  double getMaxPosTilt() const override { return 30; }
  double getMaxNegTilt() const override { return -30; }
  bool packetHandler(KvBasePacket*) override {
    ++handled;
    return true;
  }

  std::vector<double> tilts;
  std::vector<double> relTilts;
  std::vector<std::pair<double, double>> panTilts;
  int handled = 0;
};

}  // namespace kvtest
