/*
 * Applies a 2-D rigid transform to poses, a rotation by myTh followed by a shift by myX and myY.
 * The transform is either given directly as an offset pose or solved from a start pose and the end
 * pose it should map to. setAngle caches the cosine and sine of the negated angle, and every
 * forward and inverse mapping reads those cached values, so the angle must change only through
 * setAngle. Timed poses keep their time, and lists are transformed element by element in place.
 */
#include "Lumo/KvTransform.h"

#include "Lumo/KvMath.h"

namespace {

template <class Pose>
void transformInPlace(const KvTransform& transform, std::list<Pose*>* poses) {
  // Each pointed-to pose is overwritten through setPose; the list itself keeps its order and
  // length.
  for (Pose* pose : *poses) pose->setPose(transform.doTransform(KvPose(*pose)));
}

}  // namespace

// Identity: no shift, angle 0, cosine 1 and sine 0.
KvTransform::KvTransform() : myX(0), myY(0), myTh(0), myCos(1), mySin(0) {}

KvTransform::KvTransform(KvPose pose) {
  setTransform(pose);
}

KvTransform::KvTransform(KvPose startPose, KvPose endPose) {
  setTransform(startPose, endPose);
}

KvTransform::~KvTransform() {}

void KvTransform::setTransform(KvPose pose) {
  myX = pose.getX();
  myY = pose.getY();
  setAngle(pose.getTh());
}

void KvTransform::setTransform(KvPose startPose, KvPose endPose) {
  // The angle goes first because the shift below reads the cosine and sine it caches.
  setAngle(KvMath::subAngle(endPose.getTh(), startPose.getTh()));
  // Chosen so that doTransform(startPose) yields endPose: start (1,0,0°) and end (0,1,90°) give
  // angle 90°, the start rotates to (0,1), and the shift is (0,0).
  myX = endPose.getX() - (startPose.getX() * myCos + startPose.getY() * mySin);
  myY = endPose.getY() - (startPose.getY() * myCos - startPose.getX() * mySin);
}

KvPose KvTransform::doTransform(KvPose pose) const {
  return KvPose(pose.getX() * myCos + pose.getY() * mySin + myX,
                pose.getY() * myCos - pose.getX() * mySin + myY,
                KvMath::addAngle(pose.getTh(), myTh));
}

KvPoseWithTime KvTransform::doTransform(KvPoseWithTime pose) const {
  const KvPose moved = doTransform(KvPose(pose));
  // Only position and heading move; the time is copied unchanged.
  return KvPoseWithTime(moved.getX(), moved.getY(), moved.getTh(), pose.getTime());
}

KvPose KvTransform::doInvTransform(KvPose pose) const {
  const double dx = pose.getX() - myX;
  const double dy = pose.getY() - myY;
  return KvPose(myCos * dx - mySin * dy, dy * myCos + dx * mySin,
                KvMath::subAngle(pose.getTh(), myTh));
}

void KvTransform::doTransform(std::list<KvPose*>* poses) const {
  transformInPlace(*this, poses);
}

void KvTransform::doTransform(std::list<KvPoseWithTime*>* poses) const {
  transformInPlace(*this, poses);
}

void KvTransform::setAngle(double th) {
  myTh = th;
  // Negated so the forward formulas read x*cos + y*sin; a positive angle still turns
  // counterclockwise, e.g. 90° maps (1,0) to (0,1).
  myCos = KvMath::cos(-th);
  mySin = KvMath::sin(-th);
}
