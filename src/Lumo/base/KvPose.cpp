/*
 * Holds a planar pose of x, y and heading, and normalizes the heading through KvMath::fixAngle in
 * both the constructor and setTh, so every stored angle passes through it. Distances and bearings
 * are computed by KvMath helpers. Comparisons run through kvtolerance on the {x, y, th} triple
 * rather than testing exact equality.
 */
#include "Lumo/KvPose.h"

#include <array>

#include "base/KvTolerance.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"

namespace {

std::array<double, 3> values(const KvPose& pose) {
  return {pose.getX(), pose.getY(), pose.getTh()};
}

}  // namespace

KvPose::KvPose(double x, double y, double th) : myX(x), myY(y), myTh(KvMath::fixAngle(th)) {}

KvPose::~KvPose() {}

void KvPose::setPose(double x, double y, double th) {
  setX(x);
  setY(y);
  setTh(th);
}

void KvPose::setPose(KvPose pose) {
  setPose(pose.getX(), pose.getY(), pose.getTh());
}

double KvPose::findDistanceTo(KvPose pose) const {
  return KvMath::distanceBetween(myX, myY, pose.getX(), pose.getY());
}

double KvPose::squaredFindDistanceTo(KvPose pose) const {
  return KvMath::squaredDistanceBetween(myX, myY, pose.getX(), pose.getY());
}

double KvPose::findAngleTo(KvPose pose) const {
  // Gives the bearing from this pose to the other one, passing the y difference first as atan2
  // expects; this pose's own heading plays no part in it.
  return KvMath::atan2(pose.getY() - myY, pose.getX() - myX);
}

void KvPose::log() const {
  KvLog::log(KvLog::Terse, "%.0f %.0f %.1f", myX, myY, myTh);
}

KvPose KvPose::operator+(const KvPose& other) const {
  // The headings are added raw, and the constructor then normalizes the sum.
  return KvPose(myX + other.myX, myY + other.myY, myTh + other.myTh);
}

KvPose KvPose::operator-(const KvPose& other) const {
  return KvPose(myX - other.myX, myY - other.myY, myTh - other.myTh);
}

bool KvPose::operator==(const KvPose& other) const {
  // Equality and inequality are two separate kvtolerance calls, each made on the triple that
  // values builds.
  return kvtolerance::allWithin(values(*this), values(other));
}

bool KvPose::operator!=(const KvPose& other) const {
  return kvtolerance::anyBeyond(values(*this), values(other));
}

bool KvPose::operator<(const KvPose& other) const {
  return kvtolerance::less(values(*this), values(other));
}

void KvPose::setTh(double th) {
  myTh = KvMath::fixAngle(th);
}
