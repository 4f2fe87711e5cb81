#pragma once

#include <list>
#include <string>

#include "Lumo/KvLineSegment.h"
#include "Lumo/KvPose.h"

class KvArgumentBuilder;

// One object of a map, one "Cairn:" line of its file: a goal, the robot's
// home, a forbidden line or area, or any other named thing. Lines and
// rectangles carry a from and a to corner in the object's rotated frame,
// with the four sides of the rectangle they span turned by the heading about
// the map's origin. Units: mm, degrees. No lock: read under the map's lock.
class KvMapObject {
 public:
  // NULL texts as empty.
  KvMapObject(const char* type, KvPose pose, const char* description, const char* iconName,
              const char* name, bool hasFromTo, KvPose fromPose, KvPose toPose);
  KvMapObject(const KvMapObject& other) = default;
  KvMapObject& operator=(const KvMapObject& other) = default;
  virtual ~KvMapObject();

  // The object of the words after the keyword; NULL when they are not one.
  // The caller owns the result. Quoted words in arg are joined in place.
  static KvMapObject* createMapObject(KvArgumentBuilder* arg);

  const char* getType() const { return myType.c_str(); }
  // The type without a trailing "WithHeading", else the type itself.
  const char* getBaseType() const;
  const char* getName() const { return myName.c_str(); }
  const char* getDescription() const { return myDescription.c_str(); }
  const char* getFileName() const { return myDescription.c_str(); }
  const char* getIconName() const { return myIconName.c_str(); }
  KvPose getPose() const { return myPose; }
  KvPose getFromPose() const { return myFromPose; }
  KvPose getToPose() const { return myToPose; }
  bool hasFromTo() const { return myHasFromTo; }
  // Degrees; 0 without from and to.
  double getFromToRotation() const { return myHasFromTo ? myPose.getTh() : 0; }
  std::list<KvLineSegment> getFromToSegments() const { return myFromToSegments; }
  // The pose without from and to, else the rectangle's middle turned as its
  // corners are, th 0.
  KvPose getFromToCenter() const;
  // NULL as empty.
  void setDescription(const char* description);

  // The line text after the keyword, built once.
  const char* toString();
  // The intro, then "Cairn:" and the text, at Terse.
  void log(const char* intro);
  // By from pose for lines and rectangles, else by pose.
  bool operator<(const KvMapObject& other) const;

 private:
  void setBaseType();
  void buildFromToSegments();
  KvPose orderPose() const;

  std::string myType;
  std::string myBaseType;
  std::string myName;
  std::string myDescription;
  KvPose myPose;
  std::string myIconName;
  bool myHasFromTo;
  KvPose myFromPose;
  KvPose myToPose;
  std::list<KvLineSegment> myFromToSegments;
  std::string myStringRepresentation;
};
