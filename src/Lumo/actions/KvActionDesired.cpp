/*
 * Holds one motion request: the channels for velocities, velocity limits, accelerations and
 * decelerations, each with a value, a strength and an override flag, plus an absolute heading kept
 * apart. Records combine by merge, where strengths add up to MAX_STRENGTH, or by averaging through
 * startAverage, one addAverage per record, then endAverage. Two member-pointer tables let reset
 * and combine loop over the channels. accountForRobotHeading turns a set heading into a delta
 * heading once the robot's heading is known.
 */
#include "Lumo/KvActionDesired.h"

#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"

// The averaging sums start at 0 so that a fresh record copies only defined values.
KvActionDesiredChannel::KvActionDesiredChannel()
    : myValue(0),
      myStrength(NO_STRENGTH),
      myAllowOverride(true),
      myValueTotal(0),
      myStrengthTotal(0),
      myOverrideKeepsLower(true) {}

// Reset leaves the averaging sums and the keep-lower rule untouched.
void KvActionDesiredChannel::reset() {
  myValue = 0;
  myStrength = NO_STRENGTH;
  myAllowOverride = true;
}

void KvActionDesiredChannel::setDesired(double value, double strength, bool allowOverride) {
  myValue = value;
  myAllowOverride = allowOverride;
  myStrength = strength;
  // Strength above MAX is clamped to MAX and below MIN drops to NO_STRENGTH; the value is stored
  // either way.
  if (myStrength > MAX_STRENGTH) myStrength = MAX_STRENGTH;
  if (myStrength < MIN_STRENGTH) myStrength = NO_STRENGTH;
}

void KvActionDesiredChannel::takeOverride(double ownStrength, const KvActionDesiredChannel* other) {
  // A channel without strength overrides nothing.
  if (other->myStrength < MIN_STRENGTH) return;
  const double theirs = other->myValue;
  // With no own strength the other value is taken; otherwise the lower one wins, or the higher one
  // where keep-lower is off: own max velocity 300 against 200 gives 200.
  if (ownStrength < MIN_STRENGTH)
    myValue = theirs;
  else if (myOverrideKeepsLower)
    myValue = myValue < theirs ? myValue : theirs;
  else
    myValue = myValue > theirs ? myValue : theirs;
}

void KvActionDesiredChannel::merge(const KvActionDesiredChannel* other) {
  const double oldStrength = myStrength;
  double addStrength = other->myStrength;
  // Strength adds only up to MAX; when own strength is already MAX the other adds nothing, and a
  // weighted value stays as it was.
  if (oldStrength + addStrength > MAX_STRENGTH) addStrength = MAX_STRENGTH - oldStrength;
  myStrength = oldStrength + addStrength;
  // Override applies only if both channels allow it.
  myAllowOverride = myAllowOverride && other->myAllowOverride;

  // Without strength the value is left as it was.
  if (myStrength < MIN_STRENGTH) return;
  if (myAllowOverride) {
    takeOverride(oldStrength, other);
  } else {
    // Strength-weighted mean: while the sum stays under MAX, equal strengths give the plain mean,
    // so 300 and 100 give 200.
    myValue = (addStrength * other->myValue + oldStrength * myValue) / myStrength;
  }
}

void KvActionDesiredChannel::startAverage() {
  // The sums start from this channel's own value and strength.
  myValueTotal = myValue * myStrength;
  myStrengthTotal = myStrength;
}

// The own strength stays as it was at startAverage; only endAverage turns the
// sums into a strength.
void KvActionDesiredChannel::addAverage(const KvActionDesiredChannel* other) {
  myAllowOverride = myAllowOverride && other->myAllowOverride;
  // Overriding channels take the lower or higher value as merge does; the sums still grow, but
  // endAverage ignores them for these channels.
  if (myAllowOverride) takeOverride(myStrength, other);
  myValueTotal += other->myValue * other->myStrength;
  myStrengthTotal += other->myStrength;
}

void KvActionDesiredChannel::endAverage() {
  if (myStrengthTotal < MIN_STRENGTH) {
    myStrength = NO_STRENGTH;
    return;
  }
  // 300 at strength s and 100 at strength 3s average to (300s + 300s)/4s = 150.
  if (!myAllowOverride) myValue = myValueTotal / myStrengthTotal;
  myStrength = myStrengthTotal > MAX_STRENGTH ? MAX_STRENGTH : myStrengthTotal;
}

// Every channel member, heading excluded.
const KvActionDesired::Channel KvActionDesired::ourAllChannels[15] = {
    &KvActionDesired::myRotVelDes,         &KvActionDesired::myVelDes,
    &KvActionDesired::myDeltaHeadingDes,   &KvActionDesired::myMaxTransVelDes,
    &KvActionDesired::myMaxTransNegVelDes, &KvActionDesired::myMaxRotVelDes,
    &KvActionDesired::myTransAccelDes,     &KvActionDesired::myTransDecelDes,
    &KvActionDesired::myRotAccelDes,       &KvActionDesired::myRotDecelDes,
    &KvActionDesired::myLatVelDes,         &KvActionDesired::myMaxLeftLatVelDes,
    &KvActionDesired::myMaxRightLatVelDes, &KvActionDesired::myLatAccelDes,
    &KvActionDesired::myLatDecelDes};

// All channels except velocity, delta heading and rotational velocity, which combine handles
// itself.
const KvActionDesired::Channel KvActionDesired::ourOtherChannels[12] = {
    &KvActionDesired::myMaxTransVelDes,   &KvActionDesired::myMaxTransNegVelDes,
    &KvActionDesired::myMaxRotVelDes,     &KvActionDesired::myTransAccelDes,
    &KvActionDesired::myTransDecelDes,    &KvActionDesired::myRotAccelDes,
    &KvActionDesired::myRotDecelDes,      &KvActionDesired::myLatVelDes,
    &KvActionDesired::myMaxLeftLatVelDes, &KvActionDesired::myMaxRightLatVelDes,
    &KvActionDesired::myLatAccelDes,      &KvActionDesired::myLatDecelDes};

// The heading fields start at 0: isAnythingDesired and log read the heading
// strength of every record, also one that was never given a heading.
KvActionDesired::KvActionDesired() : myHeading(0), myHeadingStrength(0), myHeadingSet(false) {
  // Only translational and rotational decel keep the higher value on override; lateral decel, like
  // the rest, keeps the lower.
  myTransDecelDes.setOverrideKeepsLower(false);
  myRotDecelDes.setOverrideKeepsLower(false);
}

KvActionDesired::~KvActionDesired() {}

void KvActionDesired::setVel(double vel, double strength) {
  // Velocity, delta heading, rotational velocity and lateral velocity never allow override, so
  // they are always weighted.
  myVelDes.setDesired(vel, strength, false);
}

void KvActionDesired::setDeltaHeading(double deltaHeading, double strength) {
  myDeltaHeadingDes.setDesired(deltaHeading, strength, false);
}

void KvActionDesired::setHeading(double heading, double strength) {
  // The heading touches no channel until accountForRobotHeading converts it.
  myHeading = heading;
  myHeadingStrength = strength;
  myHeadingSet = true;
}

void KvActionDesired::setRotVel(double rotVel, double strength) {
  myRotVelDes.setDesired(rotVel, strength, false);
}

void KvActionDesired::setMaxTransVel(double maxVel, double strength, bool allowOverride) {
  myMaxTransVelDes.setDesired(maxVel, strength, allowOverride);
}

void KvActionDesired::setMaxTransNegVel(double maxNegVel, double strength, bool allowOverride) {
  myMaxTransNegVelDes.setDesired(maxNegVel, strength, allowOverride);
}

void KvActionDesired::setTransAccel(double transAccel, double strength, bool allowOverride) {
  myTransAccelDes.setDesired(transAccel, strength, allowOverride);
}

void KvActionDesired::setTransDecel(double transDecel, double strength, bool allowOverride) {
  myTransDecelDes.setDesired(transDecel, strength, allowOverride);
}

void KvActionDesired::setMaxRotVel(double maxVel, double strength, bool allowOverride) {
  myMaxRotVelDes.setDesired(maxVel, strength, allowOverride);
}

void KvActionDesired::setRotAccel(double rotAccel, double strength, bool allowOverride) {
  myRotAccelDes.setDesired(rotAccel, strength, allowOverride);
}

void KvActionDesired::setRotDecel(double rotDecel, double strength, bool allowOverride) {
  myRotDecelDes.setDesired(rotDecel, strength, allowOverride);
}

void KvActionDesired::setLeftLatVel(double latVel, double strength) {
  myLatVelDes.setDesired(latVel, strength, false);
}

void KvActionDesired::setRightLatVel(double latVel, double strength) {
  // Right lateral velocity is stored negated in the left channel: right 200 becomes -200.
  myLatVelDes.setDesired(-latVel, strength, false);
}

void KvActionDesired::setMaxLeftLatVel(double maxVel, double strength, bool allowOverride) {
  myMaxLeftLatVelDes.setDesired(maxVel, strength, allowOverride);
}

void KvActionDesired::setMaxRightLatVel(double maxVel, double strength, bool allowOverride) {
  myMaxRightLatVelDes.setDesired(maxVel, strength, allowOverride);
}

void KvActionDesired::setLatAccel(double latAccel, double strength, bool allowOverride) {
  myLatAccelDes.setDesired(latAccel, strength, allowOverride);
}

void KvActionDesired::setLatDecel(double latDecel, double strength, bool allowOverride) {
  myLatDecelDes.setDesired(latDecel, strength, allowOverride);
}

void KvActionDesired::reset() {
  for (Channel channel : ourAllChannels) (this->*channel).reset();
  // Reset clears the heading's strength and flag, not its value.
  myHeadingStrength = 0;
  myHeadingSet = false;
}

// Velocity is always combined. Of the preferred and alternative pair, only the one this record
// already holds with strength is combined; when it holds neither, both are. The other channels
// follow.
void KvActionDesired::combine(const KvActionDesired* other, ChannelOp op, Channel preferred,
                              Channel alternative) {
  (myVelDes.*op)(&other->myVelDes);
  if ((this->*preferred).getStrength() > NO_STRENGTH) {
    ((this->*preferred).*op)(&(other->*preferred));
  } else if ((this->*alternative).getStrength() > NO_STRENGTH) {
    ((this->*alternative).*op)(&(other->*alternative));
  } else {
    ((this->*preferred).*op)(&(other->*preferred));
    ((this->*alternative).*op)(&(other->*alternative));
  }
  for (Channel channel : ourOtherChannels) ((this->*channel).*op)(&(other->*channel));
}

void KvActionDesired::merge(const KvActionDesired* other) {
  if (other == nullptr) return;
  // Merging prefers delta heading to rotational velocity; averaging prefers the reverse.
  combine(other, &KvActionDesiredChannel::merge, &KvActionDesired::myDeltaHeadingDes,
          &KvActionDesired::myRotVelDes);
}

void KvActionDesired::startAverage() {
  for (Channel channel : ourAllChannels) (this->*channel).startAverage();
}

void KvActionDesired::addAverage(const KvActionDesired* other) {
  if (other == nullptr) return;
  combine(other, &KvActionDesiredChannel::addAverage, &KvActionDesired::myRotVelDes,
          &KvActionDesired::myDeltaHeadingDes);
}

void KvActionDesired::endAverage() {
  for (Channel channel : ourAllChannels) (this->*channel).endAverage();
}

void KvActionDesired::accountForRobotHeading(double robotHeading) {
  // The heading becomes a delta at the same strength, e.g. heading 90 with the robot at 80 gives
  // 10; the flag is cleared, so it is used once.
  if (myHeadingSet) setDeltaHeading(KvMath::subAngle(myHeading, robotHeading), myHeadingStrength);
  myHeadingSet = false;
}

namespace {

// indent blanks (filled from an empty text, as the column layout wants), a
// tab, then the name and the value.
void logChannel(int indent, const char* name, double value, double strength) {
  // Channels below minimum strength are not logged.
  if (strength >= KvActionDesired::MIN_STRENGTH)
    KvLog::log(KvLog::Normal, "%*s\t%s %.0f", indent, "", name, value);
}

void logChannel(int indent, const char* name, const KvActionDesiredChannel& channel) {
  logChannel(indent, name, channel.getDesired(), channel.getStrength());
}

}  // namespace

void KvActionDesired::log() const {
  // Translation limits flush left, rotation at 25 blanks, lateral at 12.
  logChannel(0, "MaxTransVel", myMaxTransVelDes);
  logChannel(0, "MaxTransNegVel", myMaxTransNegVelDes);
  logChannel(0, "TransAccel", myTransAccelDes);
  logChannel(0, "TransDecel", myTransDecelDes);
  logChannel(25, "MaxRotVel", myMaxRotVelDes);
  logChannel(25, "RotAccel", myRotAccelDes);
  logChannel(25, "RotDecel", myRotDecelDes);
  logChannel(12, "MaxLeftLatVel", myMaxLeftLatVelDes);
  logChannel(12, "MaxRightLatVel", myMaxRightLatVelDes);
  logChannel(12, "LatAccel", myLatAccelDes);
  logChannel(12, "LatDecel", myLatDecelDes);
  logChannel(0, "Vel", myVelDes);
  // After a reset the heading's strength is 0, so it is skipped.
  logChannel(25, "Heading", myHeading, myHeadingStrength);
  logChannel(25, "DeltaHeading", myDeltaHeadingDes);
  logChannel(25, "RotVel", myRotVelDes);
  logChannel(12, "LatVel", myLatVelDes);
}

bool KvActionDesired::isAnythingDesired() const {
  // A heading with enough strength counts as desired, even before it is converted into a delta.
  if (myHeadingStrength >= MIN_STRENGTH) return true;
  for (Channel channel : ourAllChannels)
    if ((this->*channel).getStrength() >= MIN_STRENGTH) return true;
  return false;
}
