/*
 * Describes a server client by connection number, self-reported identifier and a goal string, and
 * keeps a readable summary string in step. Each setter rebuilds that string straight away, and
 * matches decides whether two descriptions refer to the same client.
 */
#include "KvNetworking/KvServerClientIdentifier.h"

#include <strings.h>

#include <cstdio>

KvServerClientIdentifier::KvServerClientIdentifier() : myConnectionID(0) {}

KvServerClientIdentifier::~KvServerClientIdentifier() = default;

void KvServerClientIdentifier::setConnectionID(unsigned int id) {
  myConnectionID = id;
  rebuildIDString();
}

void KvServerClientIdentifier::setSelfIdentifier(const char* selfIdentifier) {
  // A null argument is stored as an empty string, which both matches and rebuildIDString treat as
  // unset.
  mySelfIdentifier = selfIdentifier != nullptr ? selfIdentifier : "";
  rebuildIDString();
}

void KvServerClientIdentifier::setHereGoal(const char* hereGoal) {
  myHereGoal = hereGoal != nullptr ? hereGoal : "";
  rebuildIDString();
}

bool KvServerClientIdentifier::matches(const KvServerClientIdentifier& other,
                                       bool matchConnectionID) const {
  // With matchConnectionID set, only the numbers are compared and the strings are ignored.
  if (matchConnectionID) return myConnectionID == other.myConnectionID;
  // Equal non-empty self identifiers decide a match at once, ignoring case, before goals are
  // checked.
  if (!mySelfIdentifier.empty() && !other.mySelfIdentifier.empty() &&
      strcasecmp(mySelfIdentifier.c_str(), other.mySelfIdentifier.c_str()) == 0)
    return true;
  // Differing goals reject a match only when both are set, so for example "A" and "a" match, and
  // an empty goal matches anything.
  if (!myHereGoal.empty() && !other.myHereGoal.empty() &&
      strcasecmp(myHereGoal.c_str(), other.myHereGoal.c_str()) != 0)
    return false;
  return true;
}

void KvServerClientIdentifier::rebuildIDString() {
  std::string parts;
  auto add = [&parts](const std::string& part) {
    if (!parts.empty()) parts += ' ';
    parts += part;
  };
  // Unset parts are skipped, so id 5 with self identifier x gives "(connectionID 5 selfID x)".
  if (myConnectionID != 0) add("connectionID " + std::to_string(myConnectionID));
  if (!mySelfIdentifier.empty()) add("selfID " + mySelfIdentifier);
  if (!myHereGoal.empty()) add("hereGoal " + myHereGoal);
  myIDString = parts.empty() ? "" : "(" + parts + ")";
}
