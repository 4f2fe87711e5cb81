#pragma once

// One channel of a desired motion: a value with a strength from 0 to 1 and
// the rules for combining it with another channel. A strength below
// MIN_STRENGTH means no wish for the channel.
class KvActionDesiredChannel {
 public:
  static constexpr double NO_STRENGTH = 0.0;
  static constexpr double MIN_STRENGTH = 0.000001;
  static constexpr double MAX_STRENGTH = 1.0;

  KvActionDesiredChannel();

  // Leaves the averaging sums and the keep-lower flag alone.
  void reset();
  // The strength is cut to MAX_STRENGTH, and below MIN_STRENGTH becomes NO_STRENGTH.
  void setDesired(double value, double strength, bool allowOverride);
  double getDesired() const { return myValue; }
  double getStrength() const { return myStrength; }
  // 1 or 0.
  double getAllowOverride() const { return myAllowOverride ? 1 : 0; }
  void setOverrideKeepsLower(bool keepsLower) { myOverrideKeepsLower = keepsLower; }

  // Between priority levels: the summed strength is capped at MAX_STRENGTH,
  // so a full-strength channel leaves nothing for the other.
  void merge(const KvActionDesiredChannel* other);
  // Within one priority level: values weighted by strength, or the override
  // winner when both sides allow it.
  void startAverage();
  void addAverage(const KvActionDesiredChannel* other);
  void endAverage();

 private:
  // With override allowed: the other's value when it has a wish and this
  // channel (at ownStrength) has none, the winner of the two when both have one.
  void takeOverride(double ownStrength, const KvActionDesiredChannel* other);

  double myValue;
  double myStrength;
  bool myAllowOverride;
  double myValueTotal;     // while averaging: sum of value times strength
  double myStrengthTotal;  // while averaging: sum of strengths
  bool myOverrideKeepsLower;
};

// What an action wants the robot to do in one cycle, and the resolver's
// combination of all those wishes. Units: mm, mm/s, mm/s², degrees,
// degrees/s, degrees/s². A plain value, copied freely; no locks (it lives in
// the robot cycle under the robot's lock).
class KvActionDesired {
 public:
  static constexpr double NO_STRENGTH = KvActionDesiredChannel::NO_STRENGTH;
  static constexpr double MIN_STRENGTH = KvActionDesiredChannel::MIN_STRENGTH;
  static constexpr double MAX_STRENGTH = KvActionDesiredChannel::MAX_STRENGTH;

  KvActionDesired();
  KvActionDesired(const KvActionDesired& other) = default;
  KvActionDesired& operator=(const KvActionDesired& other) = default;
  virtual ~KvActionDesired();

  // Velocities never allow override; limits take the flag from the caller.
  virtual void setVel(double vel, double strength);
  virtual void setDeltaHeading(double deltaHeading, double strength);
  // Absolute; the strength is kept as given until accountForRobotHeading.
  virtual void setHeading(double heading, double strength);
  virtual void setRotVel(double rotVel, double strength);
  virtual void setMaxTransVel(double maxVel, double strength, bool allowOverride);
  // Consumers use the magnitude, so either sign is accepted.
  virtual void setMaxTransNegVel(double maxNegVel, double strength, bool allowOverride);
  virtual void setTransAccel(double transAccel, double strength, bool allowOverride);
  virtual void setTransDecel(double transDecel, double strength, bool allowOverride);
  virtual void setMaxRotVel(double maxVel, double strength, bool allowOverride);
  virtual void setRotAccel(double rotAccel, double strength, bool allowOverride);
  virtual void setRotDecel(double rotDecel, double strength, bool allowOverride);
  // Lateral velocity is positive to the left.
  virtual void setLeftLatVel(double latVel, double strength);
  virtual void setRightLatVel(double latVel, double strength);
  virtual void setMaxLeftLatVel(double maxVel, double strength, bool allowOverride);
  virtual void setMaxRightLatVel(double maxVel, double strength, bool allowOverride);
  virtual void setLatAccel(double latAccel, double strength, bool allowOverride);
  virtual void setLatDecel(double latDecel, double strength, bool allowOverride);
  // Clears every channel and the heading wish; the absolute heading value
  // and the keep-lower flags stay.
  virtual void reset();

  virtual double getVel() const { return myVelDes.getDesired(); }
  virtual double getVelStrength() const { return myVelDes.getStrength(); }
  virtual double getHeading() const { return myHeading; }
  virtual double getHeadingStrength() const { return myHeadingStrength; }
  virtual double getDeltaHeading() const { return myDeltaHeadingDes.getDesired(); }
  virtual double getDeltaHeadingStrength() const { return myDeltaHeadingDes.getStrength(); }
  virtual double getRotVel() const { return myRotVelDes.getDesired(); }
  virtual double getRotVelStrength() const { return myRotVelDes.getStrength(); }
  virtual double getMaxTransVel() const { return myMaxTransVelDes.getDesired(); }
  virtual double getMaxTransVelStrength() const { return myMaxTransVelDes.getStrength(); }
  virtual double getMaxTransVelAllowOverride() const { return myMaxTransVelDes.getAllowOverride(); }
  virtual double getMaxNegVel() const { return myMaxTransNegVelDes.getDesired(); }
  virtual double getMaxNegVelStrength() const { return myMaxTransNegVelDes.getStrength(); }
  virtual double getMaxNegVelAllowOverride() const {
    return myMaxTransNegVelDes.getAllowOverride();
  }
  virtual double getTransAccel() const { return myTransAccelDes.getDesired(); }
  virtual double getTransAccelStrength() const { return myTransAccelDes.getStrength(); }
  virtual double getTransAccelAllowOverride() const { return myTransAccelDes.getAllowOverride(); }
  virtual double getTransDecel() const { return myTransDecelDes.getDesired(); }
  virtual double getTransDecelStrength() const { return myTransDecelDes.getStrength(); }
  virtual double getTransDecelAllowOverride() const { return myTransDecelDes.getAllowOverride(); }
  virtual double getMaxRotVel() const { return myMaxRotVelDes.getDesired(); }
  virtual double getMaxRotVelStrength() const { return myMaxRotVelDes.getStrength(); }
  virtual double getMaxRotVelAllowOverride() const { return myMaxRotVelDes.getAllowOverride(); }
  virtual double getRotAccel() const { return myRotAccelDes.getDesired(); }
  virtual double getRotAccelStrength() const { return myRotAccelDes.getStrength(); }
  virtual double getRotAccelAllowOverride() const { return myRotAccelDes.getAllowOverride(); }
  virtual double getRotDecel() const { return myRotDecelDes.getDesired(); }
  virtual double getRotDecelStrength() const { return myRotDecelDes.getStrength(); }
  virtual double getRotDecelAllowOverride() const { return myRotDecelDes.getAllowOverride(); }
  virtual double getLatVel() const { return myLatVelDes.getDesired(); }
  virtual double getLatVelStrength() const { return myLatVelDes.getStrength(); }
  virtual double getMaxLeftLatVel() const { return myMaxLeftLatVelDes.getDesired(); }
  virtual double getMaxLeftLatVelStrength() const { return myMaxLeftLatVelDes.getStrength(); }
  virtual double getMaxLeftLatVelAllowOverride() const {
    return myMaxLeftLatVelDes.getAllowOverride();
  }
  virtual double getMaxRightLatVel() const { return myMaxRightLatVelDes.getDesired(); }
  virtual double getMaxRightLatVelStrength() const { return myMaxRightLatVelDes.getStrength(); }
  virtual double getMaxRightLatVelAllowOverride() const {
    return myMaxRightLatVelDes.getAllowOverride();
  }
  virtual double getLatAccel() const { return myLatAccelDes.getDesired(); }
  virtual double getLatAccelStrength() const { return myLatAccelDes.getStrength(); }
  virtual double getLatAccelAllowOverride() const { return myLatAccelDes.getAllowOverride(); }
  virtual double getLatDecel() const { return myLatDecelDes.getDesired(); }
  virtual double getLatDecelStrength() const { return myLatDecelDes.getStrength(); }
  virtual double getLatDecelAllowOverride() const { return myLatDecelDes.getAllowOverride(); }

  // Merges a lower priority level into this one; NULL does nothing.
  // DeltaHeading and RotVel exclude each other: whichever this record
  // already holds wins, DeltaHeading first.
  virtual void merge(const KvActionDesired* other);
  // Averages the actions of one priority level: startAverage, addAverage per
  // action (NULL adds nothing), endAverage. Here RotVel is preferred over
  // DeltaHeading.
  virtual void startAverage();
  virtual void addAverage(const KvActionDesired* other);
  virtual void endAverage();
  // Turns a pending absolute heading into a DeltaHeading from robotHeading
  // (degrees), once.
  virtual void accountForRobotHeading(double robotHeading);
  // One Normal line per channel that is set.
  virtual void log() const;
  virtual bool isAnythingDesired() const;

 protected:
  double myHeading;
  double myHeadingStrength;
  bool myHeadingSet;
  KvActionDesiredChannel myRotVelDes;
  KvActionDesiredChannel myVelDes;
  KvActionDesiredChannel myDeltaHeadingDes;
  KvActionDesiredChannel myMaxTransVelDes;
  KvActionDesiredChannel myMaxTransNegVelDes;
  KvActionDesiredChannel myMaxRotVelDes;
  KvActionDesiredChannel myTransAccelDes;
  KvActionDesiredChannel myTransDecelDes;
  KvActionDesiredChannel myRotAccelDes;
  KvActionDesiredChannel myRotDecelDes;
  KvActionDesiredChannel myLatVelDes;
  KvActionDesiredChannel myMaxLeftLatVelDes;
  KvActionDesiredChannel myMaxRightLatVelDes;
  KvActionDesiredChannel myLatAccelDes;
  KvActionDesiredChannel myLatDecelDes;

 private:
  using Channel = KvActionDesiredChannel KvActionDesired::*;
  using ChannelOp = void (KvActionDesiredChannel::*)(const KvActionDesiredChannel*);

  // Vel, the rotation pair (preferred first when this record holds it), then
  // the twelve channels that are neither Vel nor rotation.
  void combine(const KvActionDesired* other, ChannelOp op, Channel preferred, Channel alternative);

  static const Channel ourAllChannels[15];
  static const Channel ourOtherChannels[12];
};
