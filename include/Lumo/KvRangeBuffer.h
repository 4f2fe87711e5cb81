#pragma once

#include <cstddef>
#include <list>
#include <vector>

#include "Lumo/KvPose.h"
#include "Lumo/KvPoseWithTime.h"
#include "Lumo/KvTransform.h"

// A bounded store of range readings: global positions in mm (heading 0) with
// the time each was stored or last refreshed. Dropped reading objects go to
// a pool that later additions reuse, so a buffer that has filled once no
// longer allocates readings.
//
// No lock of its own: the owning range device's lock guards every call.
class KvRangeBuffer {
 public:
  using Iterator = std::list<KvPoseWithTime*>::iterator;

  explicit KvRangeBuffer(int size);
  KvRangeBuffer(const KvRangeBuffer&) = delete;
  KvRangeBuffer& operator=(const KvRangeBuffer&) = delete;
  virtual ~KvRangeBuffer();

  // The bound, not the number of stored readings.
  size_t getSize() const { return mySize; }
  // Deletes pooled objects first, then the oldest readings, down to the bound.
  void setSize(size_t size);

  // The robot and encoder poses of a device's last full scan; the buffer
  // only keeps them.
  KvPose getPoseTaken() const { return myPoseTaken; }
  void setPoseTaken(KvPose pose) { myPoseTaken = pose; }
  KvPose getEncoderPoseTaken() const { return myEncoderPoseTaken; }
  void setEncoderPoseTaken(KvPose pose) { myEncoderPoseTaken = pose; }

  // Oldest first. The modifiable form is for taking iterators in a sweep.
  const std::list<KvPoseWithTime*>* getBuffer() const { return &myBuffer; }
  std::list<KvPoseWithTime*>* getBuffer() { return &myBuffer; }
  // Copies of the readings, valid until the next call.
  std::vector<KvPoseWithTime>* getBufferAsVector();

  // The distance (mm, from the robot's centre) of the closest reading whose
  // direction from the robot, relative to its heading, lies strictly inside
  // the sector from startAngle counter-clockwise to endAngle; at most
  // maxRange. angle (may be NULL) gets that reading's direction, and is left
  // alone when the sector holds no reading.
  double getClosestPolar(double startAngle, double endAngle, KvPose robotPose,
                         unsigned int maxRange, double* angle) const;
  static double getClosestPolarInList(double startAngle, double endAngle, KvPose robotPose,
                                      unsigned int maxRange, double* angle,
                                      const std::list<KvPoseWithTime*>* buffer);
  // The distance from targetPose of the closest reading inside the box
  // (robot frame: x ahead, y left, edges inside), below maxRange, else
  // maxRange. readingPos (may be NULL) gets that reading in the robot frame,
  // (0, 0, 0) when none.
  double getClosestBox(double x1, double y1, double x2, double y2, KvPose robotPose,
                       unsigned int maxRange, KvPose* readingPos, KvPose targetPose) const;
  static double getClosestBoxInList(double x1, double y1, double x2, double y2, KvPose robotPose,
                                    unsigned int maxRange, KvPose* readingPos, KvPose targetPose,
                                    const std::list<KvPoseWithTime*>* buffer);

  // Moves every stored reading, e.g. when the robot's global pose is corrected.
  void applyTransform(KvTransform trans);
  void clear();
  void clearOlderThan(int milliSeconds);
  void clearOlderThanSeconds(int seconds);
  // When full, the oldest reading is reused for the new one.
  void addReading(double x, double y);
  // A stored reading closer than sqrt(closeDistSquared) only gets its time
  // refreshed; a negative value always adds.
  void addReadingConditionally(double x, double y, double closeDistSquared);

  // A pass that overwrites the stored readings in order (times kept), adds
  // once it runs past the end, and drops what it did not reach.
  void beginRewrite();
  void rewriteReading(double x, double y);
  void endRewrite();

  // Marked readings go to the pool at the end of the sweep. Nothing else
  // may change the buffer during a sweep; each reading is marked once.
  void beginInvalidationSweep();
  void invalidateReading(Iterator readingIt);
  void endInvalidationSweep();

 protected:
  std::vector<KvPoseWithTime> myVector;
  KvPose myPoseTaken;
  KvPose myEncoderPoseTaken;
  std::list<KvPoseWithTime*> myBuffer;
  std::list<KvPoseWithTime*> myInvalidBuffer;
  std::list<Iterator> myInvalidSweepList;
  Iterator myRewriteIt;
  bool myRewritePastEnd;
  size_t mySize;
};
