/*
 * KvArg ties an argument name and description to one typed target: a pointer to an int, double,
 * bool, pose or char buffer, a set/get functor pair, or nothing at all for a description-only
 * holder. Each constructor records the type through setNames and stores the pointer itself, so
 * later writes go straight to the caller's variable. The setters check range or length and the
 * pointer, logging and returning false on failure; the getters return 0, false or a zero pose when
 * unbound. print logs the type, value, description, functor-provided values and any explicitly set
 * config priority.
 */
#include "Lumo/KvArg.h"

#include <cstring>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"

KvArg::KvArg() = default;

KvArg::KvArg(const char* name, int* pointer, const char* description, int minInt, int maxInt) {
  // Both range bounds are inclusive, as setInt checks only below min and above max.
  setNames(INT, name, description);
  myIntPointer = pointer;
  myMinInt = minInt;
  myMaxInt = maxInt;
}

KvArg::KvArg(const char* name, double* pointer, const char* description, double minDouble,
             double maxDouble) {
  setNames(DOUBLE, name, description);
  myDoublePointer = pointer;
  myMinDouble = minDouble;
  myMaxDouble = maxDouble;
}

KvArg::KvArg(const char* name, bool* pointer, const char* description) {
  setNames(BOOL, name, description);
  myBoolPointer = pointer;
}

KvArg::KvArg(const char* name, KvPose* pointer, const char* description) {
  setNames(POSE, name, description);
  myPosePointer = pointer;
}

KvArg::KvArg(const char* name, char* pointer, const char* description, size_t maxStrLen) {
  setNames(STRING, name, description);
  myStringPointer = pointer;
  myMaxStrLen = maxStrLen;
}

KvArg::KvArg(const char* name, SetFunctor* setFunctor, GetFunctor* getFunctor,
             const char* description) {
  setNames(FUNCTOR, name, description);
  mySetFunctor = setFunctor;
  myGetFunctor = getFunctor;
}

KvArg::KvArg(const char* description) {
  setNames(DESCRIPTION_HOLDER, "", description);
}

void KvArg::setNames(Type type, const char* name, const char* description) {
  myType = type;
  // NULL name and description become empty strings.
  myName = name != nullptr ? name : "";
  myDescription = description != nullptr ? description : "";
}

int KvArg::getInt() const {
  // Each getter returns a zero value when no pointer is bound rather than failing.
  return myIntPointer != nullptr ? *myIntPointer : 0;
}

double KvArg::getDouble() const {
  return myDoublePointer != nullptr ? *myDoublePointer : 0;
}

bool KvArg::getBool() const {
  return myBoolPointer != nullptr && *myBoolPointer;
}

KvPose KvArg::getPose() const {
  return myPosePointer != nullptr ? *myPosePointer : KvPose(0, 0, 0);
}

const std::list<KvArgumentBuilder*>* KvArg::getArgsWithFunctor() const {
  return myGetFunctor != nullptr ? myGetFunctor->invokeR() : nullptr;
}

// Always returns false, so a setter can return its result directly.
bool KvArg::nullPointer(const char* operation) const {
  KvLog::log(KvLog::Normal, "KvArg of %s: %s called with NULL pointer.", getName(), operation);
  return false;
}

bool KvArg::setInt(int value) {
  // The range is checked before the pointer. With the range [0, 10], 10 is stored but 11 is
  // rejected, even when the pointer is NULL.
  if (value < myMinInt) {
    KvLog::log(KvLog::Normal, "KvArg of %s: setInt value %d below range [%d, %d]", getName(), value,
               myMinInt, myMaxInt);
    return false;
  }
  if (value > myMaxInt) {
    KvLog::log(KvLog::Normal, "KvArg of %s: setInt value %d above range [%d, %d]", getName(), value,
               myMinInt, myMaxInt);
    return false;
  }
  if (myIntPointer == nullptr) {
    KvLog::log(KvLog::Normal, "KvArg of %s: setInt called with NULL int pointer.", getName());
    return false;
  }
  *myIntPointer = value;
  return true;
}

bool KvArg::setDouble(double value) {
  if (value < myMinDouble) {
    KvLog::log(KvLog::Normal, "KvArg of %s: setDouble value %g below range [%g, %g]", getName(),
               value, myMinDouble, myMaxDouble);
    return false;
  }
  if (value > myMaxDouble) {
    KvLog::log(KvLog::Normal, "KvArg of %s: setDouble value %g above range [%g, %g]", getName(),
               value, myMinDouble, myMaxDouble);
    return false;
  }
  if (myDoublePointer == nullptr) return nullPointer("setDouble");
  *myDoublePointer = value;
  return true;
}

bool KvArg::setBool(bool value) {
  if (myBoolPointer == nullptr) return nullPointer("setBool");
  *myBoolPointer = value;
  return true;
}

bool KvArg::setString(const char* value) {
  if (myStringPointer == nullptr) return nullPointer("setString");
  if (value == nullptr) value = "";
  const size_t length = strlen(value);
  // The length must be strictly less than myMaxStrLen to leave room for the terminator. With a
  // limit of 8, "abcdefg" copies 8 bytes including the NUL, while "abcdefgh" is rejected.
  if (length >= myMaxStrLen) {
    KvLog::log(KvLog::Normal,
               "KvArg of %s: setString called with argument %d long, when max length is %d.",
               getName(), static_cast<int>(length), static_cast<int>(myMaxStrLen));
    return false;
  }
  // length + 1 copies the terminating NUL as well.
  memcpy(myStringPointer, value, length + 1);
  return true;
}

bool KvArg::setPose(KvPose pose) {
  if (myPosePointer == nullptr) return nullPointer("setPose");
  *myPosePointer = pose;
  return true;
}

bool KvArg::setArgWithFunctor(KvArgumentBuilder* argument) {
  if (mySetFunctor == nullptr) return nullPointer("setArgWithFunctor");
  // The functor's own result is passed back as the outcome.
  return mySetFunctor->invokeR(argument);
}

void KvArg::setConfigPriority(KvPriority::Priority priority) {
  myConfigPriority = priority;
  // print shows the priority only once this flag has been set.
  myConfigPrioritySet = true;
}

void KvArg::printValue() const {
  switch (myType) {
    case INVALID:
      KvLog::log(KvLog::Terse, "\tType: %10s.  This argument was not created properly.", "invalid");
      return;
    case INT:
      KvLog::log(KvLog::Terse, "\tType: %10s name: %12s value: %d", "int", getName(), getInt());
      return;
    case DOUBLE:
      KvLog::log(KvLog::Terse, "\tType: %10s name: %12s value: %f", "double", getName(),
                 getDouble());
      return;
    case STRING:
      KvLog::log(KvLog::Terse, "\tType: %10s name: %12s value: %s", "string", getName(),
                 myStringPointer != nullptr ? myStringPointer : "");
      return;
    case BOOL:
      KvLog::log(KvLog::Terse, "\tType: %10s name: %12s value: %d", "bool", getName(),
                 getBool() ? 1 : 0);
      return;
    case POSE: {
      const KvPose pose = getPose();
      KvLog::log(KvLog::Terse, "\tType: %10s name: %12s value: (%.1f %.1f %.1f)", "pose", getName(),
                 pose.getX(), pose.getY(), pose.getTh());
      return;
    }
    case FUNCTOR:
      KvLog::log(KvLog::Terse, "\tType: %10s name: %12s", "functor", getName());
      return;
    case DESCRIPTION_HOLDER:
      KvLog::log(KvLog::Terse, "\tType: %20s Description: %s", "description_holder",
                 getDescription());
      return;
  }
  // Reached only for a type value with no case above, since every case returns.
  KvLog::log(KvLog::Terse, "\tType: %10s.  This type doesn't have a case in KvArg::print.",
             "unknown");
}

void KvArg::print() const {
  printValue();
  // The description is printed here only for types in the enum range INT through FUNCTOR;
  // printValue already logs it for a description holder.
  const bool valueType = myType >= INT && myType <= FUNCTOR;
  if (valueType && !myDescription.empty()) {
    KvLog::log(KvLog::Terse, "\t\tDescription: %s", getDescription());
  }
  const std::list<KvArgumentBuilder*>* lines = nullptr;
  if (myType == FUNCTOR && myGetFunctor != nullptr) {
    KvLog::log(KvLog::Terse, "\t\tValues:");
    lines = getArgsWithFunctor();
  }
  // When the get functor returns NULL, only the "Values:" header is logged.
  if (lines != nullptr) {
    for (const KvArgumentBuilder* line : *lines) {
      KvLog::log(KvLog::Terse, "\t\t\t%s", line->getJoinedString());
    }
  }
  if (myConfigPrioritySet) {
    KvLog::log(KvLog::Terse, "\t\tPriority: %s", KvPriority::getPriorityName(myConfigPriority));
  }
}
