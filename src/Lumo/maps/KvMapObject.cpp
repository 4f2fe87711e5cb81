/*
 * Builds one map object from the words of a keyword line, holds its type, pose, description, icon
 * and name, and writes it back as line text. createMapObject checks the word count, reads the pose
 * and, when at least eleven words are present, a from/to rectangle; the rectangle's four corners,
 * turned by the pose heading, become a closed loop of line segments. A type ending in the heading
 * suffix also gets a base type without that suffix. toString caches the line text until
 * setDescription clears it. Objects order by their from corner when they have a rectangle, else by
 * their pose.
 */
#include "Lumo/KvMapObject.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "maps/KvMapText.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMath.h"

namespace {

const char* const kHeadingSuffix = "WithHeading";

// Words of an object line after the keyword.
enum Word {
  TYPE = 0,
  X = 1,
  Y = 2,
  TH = 3,
  DESCRIPTION = 4,
  ICON = 5,
  NAME = 6,
  FROM_X = 7,
  FROM_Y = 8,
  TO_X = 9,
  TO_Y = 10,
  MIN_WORDS = 7,
  MIN_FROM_TO_WORDS = 11
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The whole text however long; a cut number would read back as another one.
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // The first pass with no buffer only measures, and args is copied because one use spends a
  // va_list. A negative result, from a format error, leaves a one-byte buffer and so an empty
  // string.
  const int needed = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::vector<char> text(needed > 0 ? static_cast<size_t>(needed) + 1 : 1, '\0');
  vsnprintf(text.data(), text.size(), fmt, args);
  va_end(args);
  return std::string(text.data());
}

// (x, y) turned about the origin by th degrees.
KvPose turned(double x, double y, double th) {
  const double c = KvMath::cos(th);
  const double s = KvMath::sin(th);
  return KvPose(x * c - y * s, x * s + y * c, 0);
}

// Reads count words starting at first as doubles into values and stops at the first that does not
// parse, so values may be only partly filled on failure.
bool readNumbers(const KvArgumentBuilder& arg, size_t first, size_t count, double* values) {
  for (size_t i = 0; i < count; ++i)
    if (!kvmaptext::toDouble(arg.getArg(first + i), &values[i])) return false;
  return true;
}

}  // namespace

KvMapObject::KvMapObject(const char* type, KvPose pose, const char* description,
                         const char* iconName, const char* name, bool hasFromTo, KvPose fromPose,
                         KvPose toPose)
    : myType(type != nullptr ? type : ""),
      myName(name != nullptr ? name : ""),
      myDescription(description != nullptr ? description : ""),
      myPose(pose),
      myIconName(iconName != nullptr ? iconName : ""),
      myHasFromTo(hasFromTo),
      myFromPose(fromPose),
      myToPose(toPose) {
  // An object with a rectangle gets segments and no base type; only one without a rectangle gets a
  // base type.
  if (myHasFromTo)
    buildFromToSegments();
  else
    setBaseType();
}

KvMapObject::~KvMapObject() = default;

void KvMapObject::setBaseType() {
  // Strips the suffix when the type ends in it and is longer than it: "DockWithHeading" gives
  // "Dock". A type that is only the suffix keeps an empty base type, so getBaseType falls back to
  // the full type. The match is case-sensitive.
  const size_t suffixLen = strlen(kHeadingSuffix);
  if (myType.size() > suffixLen &&
      myType.compare(myType.size() - suffixLen, suffixLen, kHeadingSuffix) == 0)
    myBaseType = myType.substr(0, myType.size() - suffixLen);
}

void KvMapObject::buildFromToSegments() {
  const double th = myPose.getTh();
  // Corners in the order from/from, to/from, to/to, from/to, each turned about the origin by the
  // heading but not shifted by the pose position. The (i + 1) % 4 joins the last corner back to
  // the first. With from (0,0), to (2,1) and heading 0 the segments are (0,0)-(2,0), (2,0)-(2,1),
  // (2,1)-(0,1) and (0,1)-(0,0).
  const KvPose corners[4] = {turned(myFromPose.getX(), myFromPose.getY(), th),
                             turned(myToPose.getX(), myFromPose.getY(), th),
                             turned(myToPose.getX(), myToPose.getY(), th),
                             turned(myFromPose.getX(), myToPose.getY(), th)};
  for (int i = 0; i < 4; ++i) myFromToSegments.push_back(KvLineSegment(corners[i], corners[(i + 1) % 4]));
}

KvMapObject* KvMapObject::createMapObject(KvArgumentBuilder* arg) {
  if (arg == nullptr) return nullptr;
  arg->joinQuoted(false);
  const size_t words = arg->getArgc();
  // Words 0 to 6 are required: type, x, y, heading, description, icon and name.
  if (words < MIN_WORDS) {
    KvLog::log(KvLog::Terse, "KvMapObject: 'Cairn:' insufficient arguments '%s'",
               KvLogText::escape(kvmaptext::joinWords(*arg).c_str()).c_str());
    return nullptr;
  }
  // Eleven or more words make words 7 to 10 the from x, from y, to x and to y; a line of 8 to 10
  // words has no rectangle. Any unreadable number rejects the whole line before anything is
  // allocated.
  const bool hasFromTo = words >= MIN_FROM_TO_WORDS;
  double corners[4] = {0, 0, 0, 0};
  if (hasFromTo && !readNumbers(*arg, FROM_X, 4, corners)) return nullptr;
  double pose[3];
  if (!readNumbers(*arg, X, 3, pose)) return nullptr;

  // The object is new; whoever receives it must delete it.
  KvMapObject* object = new KvMapObject(
      arg->getArg(TYPE), KvPose(pose[0], pose[1], pose[2]),
      kvmaptext::stripQuotes(arg->getArg(DESCRIPTION)).c_str(), arg->getArg(ICON),
      kvmaptext::stripQuotes(arg->getArg(NAME)).c_str(), hasFromTo,
      KvPose(corners[0], corners[1], 0), KvPose(corners[2], corners[3], 0));
  // A later description word overrides word 4.
  const size_t descriptionWord = hasFromTo ? MIN_FROM_TO_WORDS : MIN_WORDS;
  // With 8 words and no rectangle, word 7 replaces word 4. With 12 words and a rectangle, word 11
  // replaces it.
  if (words > descriptionWord)
    object->setDescription(kvmaptext::stripQuotes(arg->getArg(descriptionWord)).c_str());
  return object;
}

const char* KvMapObject::getBaseType() const {
  return myBaseType.empty() ? myType.c_str() : myBaseType.c_str();
}

// Without a rectangle this is the pose itself. With one, it is the rectangle's midpoint turned by
// the heading, and its own heading is 0.
KvPose KvMapObject::getFromToCenter() const {
  if (!myHasFromTo) return myPose;
  return turned((myFromPose.getX() + myToPose.getX()) / 2, (myFromPose.getY() + myToPose.getY()) / 2,
                myPose.getTh());
}

void KvMapObject::setDescription(const char* description) {
  myDescription = description != nullptr ? description : "";
  // The line text shows the description, so build it again when asked.
  myStringRepresentation.clear();
}

const char* KvMapObject::toString() {
  if (!myStringRepresentation.empty()) return myStringRepresentation.c_str();
  // x and y are rounded to whole numbers and the heading keeps six decimals; description and name
  // go back into quotes.
  myStringRepresentation = myType + " " +
                           format("%.0f %.0f %f", myPose.getX(), myPose.getY(), myPose.getTh()) +
                           " \"" + myDescription + "\" " + myIconName + " \"" + myName + "\"";
  if (myHasFromTo)
    myStringRepresentation += format(" %.0f %.0f %.0f %.0f", myFromPose.getX(), myFromPose.getY(),
                                     myToPose.getX(), myToPose.getY());
  return myStringRepresentation.c_str();
}

void KvMapObject::log(const char* intro) {
  const bool hasIntro = intro != nullptr && intro[0] != '\0';
  // A null or empty intro adds no leading space.
  KvLog::log(KvLog::Terse, "%s%sCairn:%s", hasIntro ? intro : "", hasIntro ? " " : "",
             KvLogText::escape(toString()).c_str());
}

// Objects with a rectangle sort by their from corner, so operator< can compare both kinds.
KvPose KvMapObject::orderPose() const { return myHasFromTo ? myFromPose : myPose; }

bool KvMapObject::operator<(const KvMapObject& other) const {
  return orderPose() < other.orderPose();
}
