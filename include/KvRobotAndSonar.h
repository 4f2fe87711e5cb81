#pragma once

#include <vector>

#include "Lumo/KvLineSegment.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvTime.h"

class KvRangeDevice;
class KvRobot;
class KvSensorReading;
class KvSonarDevice;
class KvSonarModel;

// The robot's latest sonar readings as one scan, and what the filter asks of
// a hypothesised robot pose: where each beam meets the map's lines, at which
// incidence angle, and how probable the measured range is under the beam
// model (owned). Readings are ordered as they arrived and grouped by the
// robot pose they were taken at. Millimetres and degrees.
//
// Any thread may call the scan and query operations; myMutex guards the
// per-reading vectors and the model lookups. The robot's lock is taken, and
// released, before myMutex while readings are copied; the device's lock
// before both. The plain accessors take no lock.
class KvRobotAndSonar {
 public:
  // A range that marks a reading as missing; the queries skip it.
  static const int MISSING_READING = -1000000;

  // With a NULL robot or sonar nothing is set up: no model, and every query
  // reports failure or an empty result.
  KvRobotAndSonar(KvRobot* aRobot, KvSonarDevice* aSonar, double maxRange, double aperture);
  KvRobotAndSonar(const KvRobotAndSonar&) = delete;
  KvRobotAndSonar& operator=(const KvRobotAndSonar&) = delete;
  ~KvRobotAndSonar();

  // The beam geometry of the current scan and the table stay as they are.
  void setSonarParams(double maxRange, double aperture);
  // Hands the stored beam parameters to the model and builds its table;
  // false without a model or when the table cannot be built.
  bool makeProbabilityTable(double rangeRes, double angleRes, double incidentLimit);

  // A new scan from the robot's own latest reading of each transducer; false
  // without a device or without a usable reading.
  bool scanSonarIntoArray(KvRangeDevice* sonar);
  // The same with only the readings that arrived in a robot cycle after the
  // given one, so that a step never weighs a reading an earlier step used,
  // whatever the readings' time stamps say.
  bool scanSonarIntoArray(KvRangeDevice* sonar, unsigned int afterCycle);
  // The robot's latest reading of each transducer that a scan may use; the
  // caller holds the robot's lock while it uses them.
  static std::vector<const KvSensorReading*> usableReadings(const KvRobot* robot);
  // Whether robot cycle a comes after cycle b; the counter may wrap.
  static bool cycleAfter(unsigned int a, unsigned int b);
  // The robot cycle in which the scan's last arrived reading came.
  unsigned int getCycleTaken() const { return myCycleTaken; }
  // A new scan from readings copied from a robot (any order); false, with
  // the scan cleared, when there are none.
  bool scanReadingsIntoArray(std::vector<KvSensorReading> readings);

  // The scan's reflection points seen from robotPose, in its frame's
  // coordinates; false, logging, before any scan.
  bool scanToGlobalCoords(KvPose robotPose, std::vector<KvPose>& xyLrf);
  // Where reading sonarN's beam from robotPose first meets one of the lines.
  // Without a hit intDistance is 2 x maxRange and the angle and point are
  // left as they were.
  bool findIntersectionDetails(int sonarN, KvPose robotPose, double maxRange,
                               std::vector<KvLineSegment>& lines, double& intDistance,
                               double& intIncidentAngle, KvPose& intPoint, KvPose& intOrigin);
  // Probability of reading sonarN at robotPose; closeness is how far (mm)
  // the reading is from the nearest line along the beam.
  double findProbOfReadingAtPose(int sonarN, KvPose robotPose, double maxRange,
                                 std::vector<KvLineSegment>& lines, double& closeness);
  // The lines that some beam of the scan crosses from robotPose, each once,
  // in the order beams first cross them. maxRange is not used.
  std::vector<KvLineSegment> findClosestLines(KvPose robotPose,
                                              std::vector<KvLineSegment>& allLines,
                                              double maxRange);

  KvSonarModel* getSonarModel() const { return mySonarModel; }
  int getSonarCount() const { return mySonarCount; }
  KvPose getPoseTaken() const { return myPoseTaken; }
  KvPose getEncoderPoseTaken() const { return myEncoderPoseTaken; }
  void setPoseTaken(KvPose pose) { myPoseTaken = pose; }
  void setEncoderPoseTaken(KvPose pose) { myEncoderPoseTaken = pose; }
  // Group boundaries: readings from entry g up to one before entry g + 1
  // were taken at one robot pose; the last entry is the reading count.
  std::vector<int> getSonarSame() const { return mySonarSame; }
  // Per reading; (0, 0, 0) past the scan.
  KvPose getSonarPoseTaken(int i) const { return poseAt(mySonarPoseTaken, i); }
  KvPose getSonarEncoderPoseTaken(int i) const { return poseAt(mySonarEncoderPoseTaken, i); }
  KvPose getLocalSonarRay(int i) const { return poseAt(myLocalSonarRay, i); }
  KvPose getLocalSonarOrigin(int i) const { return poseAt(myLocalSonarOrigin, i); }

  // A consistent copy of readings first .. last - 1 (last < 0: up to the
  // reading count) for readers that run while the next scan may be taken:
  // ranges, the transducers' origins and beam ends (robot frame) and the
  // robot's global pose at each reading, missing ones as for the accessors.
  // A NULL output is skipped.
  void copyReadings(int first, int last, std::vector<int>* ranges, std::vector<KvPose>* origins,
                    std::vector<KvPose>* rays, std::vector<KvPose>* posesTaken);

 protected:
  KvSonarDevice* mySonarDev;
  std::vector<int> mySonarData;   // mm; MISSING_READING for none
  std::vector<KvPose> mySonarXY;  // reflection points, robot frame
  int mySonarCount;
  double mySonarLambdaF;
  double mySonarLambdaR;
  double mySonarSigma;
  double mySonarMaxRange;
  double mySonarBetaMin;
  double mySonarBetaMax;
  double mySonarAperture;  // degrees; carried, not used
  KvPose myPoseTaken;
  KvPose myEncoderPoseTaken;
  unsigned int myCycleTaken = 0;
  std::vector<KvPose> mySonarPoseTaken;
  std::vector<KvPose> mySonarEncoderPoseTaken;
  std::vector<KvTime> mySonarTimeTaken;
  std::vector<unsigned int> mySonarCycleTaken;  // the robot cycle it arrived in
  std::vector<KvPose> mySonarPose;              // transducer on the robot
  std::vector<KvPose> myLocalSonarRay;          // beam end at the maximum range, robot frame
  std::vector<KvPose> myLocalSonarOrigin;       // transducer position, robot frame
  KvSonarModel* mySonarModel;
  std::vector<int> mySonarSame;
  KvMutex myMutex;

 private:
  static KvPose poseAt(const std::vector<KvPose>& poses, int i);
  bool scanSonar(KvRangeDevice* sonar, const unsigned int* afterCycle);
  void clearScan();
  void groupByPose();
  int rangeOf(int sonarN) const;
};

// The first of the lines nearest to origin that the beam crosses, with
// the distance to and the point of the crossing; -1, with both left as they
// were, when it crosses none nearer than distance.
int nearestBeamHit(KvLineSegment& beam, const KvPose& origin, std::vector<KvLineSegment>& lines,
                   double& distance, KvPose& point);

// Degrees between a beam and a line: 0 when the beam meets it square on, 90
// when it runs along it.
double getIncidentAngle(KvLineSegment& one, KvLineSegment& two);
