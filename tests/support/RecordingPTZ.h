#pragma once

#include <utility>
#include <vector>

#include "Lumo/KvPTZ.h"

namespace kvtest {

// The smallest camera driver: records what it is asked and the packets it
// is handed. It reports the position, zoom steps and fields of view a test
// sets (commands do not move it); without zoom steps it cannot zoom, without
// fields of view it cannot give them.
class RecordingPTZ : public KvPTZ {
 public:
  explicit RecordingPTZ(KvRobot* robot = nullptr) : KvPTZ(robot) {}
  bool init() override { return true; }
  bool pan(double) override { return true; }
  bool panRel(double degrees) override {
    panRels.push_back(degrees);
    return true;
  }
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
  bool panTiltRel(double pan, double tilt) override {
    panTiltRels.push_back({pan, tilt});
    return true;
  }
  bool canZoom() const override { return maxZoom != minZoom; }
  bool zoom(int value) override {
    if (!canZoom()) return false;
    zooms.push_back(value);
    return true;
  }
  double getPan() const override { return currentPan; }
  double getTilt() const override { return currentTilt; }
  int getZoom() const override { return currentZoom; }
  int getMinZoom() const override { return minZoom; }
  int getMaxZoom() const override { return maxZoom; }
  bool canGetFOV() override { return fovAtMinZoom != 0; }
  double getFOVAtMaxZoom() override { return fovAtMaxZoom; }
  double getFOVAtMinZoom() override { return fovAtMinZoom; }
  double getMaxPosPan() const override { return 90; }
  double getMaxNegPan() const override { return -90; }
  double getMaxPosTilt() const override { return 30; }
  double getMaxNegTilt() const override { return -30; }
  bool packetHandler(KvBasePacket*) override {
    ++handled;
    return true;
  }

  double currentPan = 0;
  double currentTilt = 0;
  int currentZoom = 0;
  int minZoom = 0;
  int maxZoom = 0;
  double fovAtMinZoom = 0;  // degrees
  double fovAtMaxZoom = 0;
  std::vector<double> tilts;
  std::vector<double> panRels;
  std::vector<std::pair<double, double>> panTiltRels;
  std::vector<int> zooms;
  std::vector<double> relTilts;
  std::vector<std::pair<double, double>> panTilts;
  int handled = 0;
};

}  // namespace kvtest
