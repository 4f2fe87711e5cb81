/*
 * Describes one configuration parameter: a typed value (int in four widths, double, bool, string
 * or functor pair) with a name, description, bounds and priority, or a non-value entry such as a
 * separator, comment or string holder. A value is stored either in the caller's variable or buffer
 * or in storage the argument allocates itself; myOwnsStorage and myOwnsString record which, and
 * copies duplicate only owned storage. The setters first check range and target, then write unless
 * doNotSet is given. A successful write marks the value as stored for KvConfig's stored-callback
 * rounds, while every set attempt marks it as set. Each constructor passes through reset, so every
 * field starts from the same state before the type-specific fields are filled in.
 */
#include "Lumo/KvConfigArg.h"

#include <cmath>
#include <cstring>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"
#include "base/KvErrorBuffer.h"

namespace {

// Turns a null into "" so it can be assigned to std::string or compared with strcmp.
const char* orEmpty(const char* text) {
  return text != nullptr ? text : "";
}

// Label shown in the int printout for each storage width.
const char* intTypeLabel(KvConfigArg::IntType intType) {
  switch (intType) {
    case KvConfigArg::INT_NOT:
      return "Not";
    case KvConfigArg::INT_INT:
      return "Int";
    case KvConfigArg::INT_SHORT:
      return "Short";
    case KvConfigArg::INT_UNSIGNED_SHORT:
    // The unsigned char width shares the label of the case above it.
    case KvConfigArg::INT_UNSIGNED_CHAR:
      return "Unsigned Short";
  }
  return "Unknown";
}

// A copy of owned storage, or the caller's pointer as it is.
template <class T>
T* duplicate(T* pointer, bool owned) {
  if (!owned || pointer == nullptr) return pointer;
  return new T(*pointer);
}

}  // namespace

// A default argument is INVALID, with no name and no storage.
KvConfigArg::KvConfigArg() {
  reset();
}

// The pointer constructors write into the caller's variable, which must outlive this argument and
// every copy of it.
KvConfigArg::KvConfigArg(const char* name, int* pointer, const char* description, int minInt,
                         int maxInt) {
  startInt(name, description, INT_INT, minInt, maxInt);
  // Set after startInt, because start calls reset, which would clear the pointer.
  myIntPointer = pointer;
}

KvConfigArg::KvConfigArg(const char* name, short* pointer, const char* description, int minInt,
                         int maxInt) {
  startInt(name, description, INT_SHORT, minInt, maxInt);
  myShortPointer = pointer;
}

KvConfigArg::KvConfigArg(const char* name, unsigned short* pointer, const char* description,
                         int minInt, int maxInt) {
  startInt(name, description, INT_UNSIGNED_SHORT, minInt, maxInt);
  myUShortPointer = pointer;
}

KvConfigArg::KvConfigArg(const char* name, unsigned char* pointer, const char* description,
                         int minInt, int maxInt) {
  startInt(name, description, INT_UNSIGNED_CHAR, minInt, maxInt);
  myUCharPointer = pointer;
}

KvConfigArg::KvConfigArg(const char* name, double* pointer, const char* description,
                         double minDouble, double maxDouble) {
  start(DOUBLE, name, description);
  myDoublePointer = pointer;
  setDoubleBounds(minDouble, maxDouble);
}

KvConfigArg::KvConfigArg(const char* name, bool* pointer, const char* description) {
  start(BOOL, name, description);
  myBoolPointer = pointer;
}

// The value constructors allocate their own storage; it is freed with the argument and duplicated
// by copies.
KvConfigArg::KvConfigArg(const char* name, int value, const char* description, int minInt,
                         int maxInt) {
  startInt(name, description, INT_INT, minInt, maxInt);
  // Ownership covers every numeric and bool pointer, which freeOwnedStorage relies on.
  myOwnsStorage = true;
  myIntPointer = new int(value);
}

KvConfigArg::KvConfigArg(const char* name, double value, const char* description, double minDouble,
                         double maxDouble) {
  start(DOUBLE, name, description);
  myOwnsStorage = true;
  myDoublePointer = new double(value);
  setDoubleBounds(minDouble, maxDouble);
}

KvConfigArg::KvConfigArg(const char* name, bool value, const char* description) {
  start(BOOL, name, description);
  myOwnsStorage = true;
  myBoolPointer = new bool(value);
}

// maxStrLen 0 copies the text into an internal string with no length limit. Any other value makes
// the argument write into the caller's buffer, whose size must be maxStrLen including the
// terminator.
KvConfigArg::KvConfigArg(const char* name, char* str, const char* description, size_t maxStrLen) {
  start(STRING, name, description);
  // In this case str is only read once, as the initial value.
  if (maxStrLen == 0) {
    myOwnsString = true;
    myOwnString = orEmpty(str);
  } else {
    myStringPointer = str;
    myMaxStrLen = maxStrLen;
  }
}

// Values go through the functors, which the argument neither copies nor frees.
KvConfigArg::KvConfigArg(const char* name, SetFunctor* setFunctor, GetFunctor* getFunctor,
                         const char* description) {
  start(FUNCTOR, name, description);
  mySetFunctor = setFunctor;
  myGetFunctor = getFunctor;
}

// Only DESCRIPTION_HOLDER is accepted; any other type is logged and the argument stays INVALID.
KvConfigArg::KvConfigArg(const char* description, Type type) {
  reset();
  // The check runs after reset, so a rejected type still leaves a fully initialised argument.
  if (type != DESCRIPTION_HOLDER) {
    KvLog::log(KvLog::Terse, "KvConfigArg: Bad type %d for '%s'", static_cast<int>(type),
               orEmpty(description));
    return;
  }
  myType = DESCRIPTION_HOLDER;
  setNames("", description);
}

// Makes an entry with no name or value, such as a separator.
KvConfigArg::KvConfigArg(Type type) {
  reset();
  myType = type;
}

// Keeps a name with its text in an owned string; the description is empty.
KvConfigArg::KvConfigArg(const char* name, const char* value) {
  start(STRING_HOLDER, name, "");
  myOwnsString = true;
  myOwnString = orEmpty(value);
}

// reset first, so copyFrom fills every field it leaves alone with the default state.
KvConfigArg::KvConfigArg(const KvConfigArg& other) {
  reset();
  copyFrom(other);
}

// copyFrom does not copy the set and stored marks, so an assigned argument starts with both
// cleared.
KvConfigArg& KvConfigArg::operator=(const KvConfigArg& other) {
  if (this == &other) return *this;
  // Must come before reset, which nulls the pointers and would leave owned storage unfreed.
  freeOwnedStorage();
  reset();
  copyFrom(other);
  return *this;
}

// Frees only what this argument allocated.
KvConfigArg::~KvConfigArg() {
  freeOwnedStorage();
}

// Never the caller's variables, text buffer or functors.
void KvConfigArg::freeOwnedStorage() {
  // Pointers into caller variables are skipped entirely.
  if (!myOwnsStorage) return;
  // At most one of these pointers is non-null for an owned value; deleting the null ones does
  // nothing.
  delete myIntPointer;
  delete myShortPointer;
  delete myUShortPointer;
  delete myUCharPointer;
  delete myDoublePointer;
  delete myBoolPointer;
  // Cleared so a second call frees nothing twice.
  myOwnsStorage = false;
}

// The default bounds span all of int and all doubles up to ±infinity, so an argument built without
// explicit bounds accepts any number. The default priority is INTERMEDIATE.
void KvConfigArg::reset() {
  myType = INVALID;
  myName.clear();
  myDescription.clear();
  myOwnsStorage = false;
  myIntPointer = nullptr;
  myShortPointer = nullptr;
  myUShortPointer = nullptr;
  myUCharPointer = nullptr;
  // The int bounds cover the full range of int.
  myMinInt = INT_MIN;
  myMaxInt = INT_MAX;
  myDoublePointer = nullptr;
  // The double bounds are infinite, so only NaN is rejected by default.
  myMinDouble = -std::numeric_limits<double>::infinity();
  myMaxDouble = std::numeric_limits<double>::infinity();
  myBoolPointer = nullptr;
  myStringPointer = nullptr;
  myMaxStrLen = 0;
  myOwnsString = false;
  myOwnString.clear();
  // Priority used until KvConfig::addParam sets the configured one.
  myPriority = KvPriority::INTERMEDIATE;
  myIntType = INT_NOT;
  myIgnoreBounds = false;
  mySetFunctor = nullptr;
  myGetFunctor = nullptr;
  myStoredCB = nullptr;
  myDisplayHint.clear();
  myValueSet = false;
  myStored = false;
  myStoredInRun = false;
}

// Copies configuration only; the set, stored and in-run marks stay as reset left them.
void KvConfigArg::copyFrom(const KvConfigArg& other) {
  myType = other.myType;
  myName = other.myName;
  myDescription = other.myDescription;
  myIntType = other.myIntType;
  // Set before the duplicate calls below, which read it to decide between copying the pointer and
  // allocating.
  myOwnsStorage = other.myOwnsStorage;
  // Owned values get a new allocation each, so the copy and the source free separately; unowned
  // pointers are shared.
  myIntPointer = duplicate(other.myIntPointer, myOwnsStorage);
  myShortPointer = duplicate(other.myShortPointer, myOwnsStorage);
  myUShortPointer = duplicate(other.myUShortPointer, myOwnsStorage);
  myUCharPointer = duplicate(other.myUCharPointer, myOwnsStorage);
  myDoublePointer = duplicate(other.myDoublePointer, myOwnsStorage);
  myBoolPointer = duplicate(other.myBoolPointer, myOwnsStorage);
  myMinInt = other.myMinInt;
  myMaxInt = other.myMaxInt;
  myMinDouble = other.myMinDouble;
  myMaxDouble = other.myMaxDouble;
  // The caller's string buffer is always shared, never copied.
  myStringPointer = other.myStringPointer;
  myMaxStrLen = other.myMaxStrLen;
  myOwnsString = other.myOwnsString;
  myOwnString = other.myOwnString;
  myPriority = other.myPriority;
  myIgnoreBounds = other.myIgnoreBounds;
  mySetFunctor = other.mySetFunctor;
  myGetFunctor = other.myGetFunctor;
  myStoredCB = other.myStoredCB;
  // The stored callback pointer is shared with the source, not copied.
  myDisplayHint = other.myDisplayHint;
}

// Every constructor of a named argument begins here, from the reset state.
void KvConfigArg::start(Type type, const char* name, const char* description) {
  reset();
  myType = type;
  setNames(name, description);
}

// The bounds from the int constructors overwrite the full-range defaults set by reset.
void KvConfigArg::startInt(const char* name, const char* description, IntType intType, int minInt,
                           int maxInt) {
  start(INT, name, description);
  myIntType = intType;
  myMinInt = minInt;
  myMaxInt = maxInt;
}

void KvConfigArg::setNames(const char* name, const char* description) {
  myName = orEmpty(name);
  myDescription = orEmpty(description);
}

void KvConfigArg::setDoubleBounds(double minDouble, double maxDouble) {
  myMinDouble = minDouble;
  myMaxDouble = maxDouble;
}

// An empty hint is reported as null.
const char* KvConfigArg::getDisplayHint() const {
  return myDisplayHint.empty() ? nullptr : myDisplayHint.c_str();
}

void KvConfigArg::setDisplayHint(const char* hint) {
  myDisplayHint = orEmpty(hint);
}

// Returns the first storage pointer that is set, widened to int, or 0 when none is.
int KvConfigArg::getInt() const {
  if (myIntPointer != nullptr) return *myIntPointer;
  if (myShortPointer != nullptr) return *myShortPointer;
  if (myUShortPointer != nullptr) return *myUShortPointer;
  if (myUCharPointer != nullptr) return *myUCharPointer;
  return 0;
}

double KvConfigArg::getDouble() const {
  return myDoublePointer != nullptr ? *myDoublePointer : 0;
}

// With no storage, the value reads as false.
bool KvConfigArg::getBool() const {
  return myBoolPointer != nullptr && *myBoolPointer;
}

// May return null for an argument that writes to a caller's buffer but was given no buffer.
const char* KvConfigArg::getString() const {
  if (myOwnsString) return myOwnString.c_str();
  return myStringPointer;
}

// Null when no get functor was given; otherwise whatever the functor returns.
const std::list<KvArgumentBuilder*>* KvConfigArg::getArgsWithFunctor() const {
  return myGetFunctor != nullptr ? myGetFunctor->invokeR() : nullptr;
}

// Logs and fills the error buffer, then returns false so setters can return its result directly.
bool KvConfigArg::failNullPointer(const char* operation, char* errorBuffer,
                                  size_t errorBufferLen) const {
  KvLog::log(KvLog::Normal, "KvConfigArg of %s: %s called with NULL pointer.", getName(),
             operation);
  kverror::print(errorBuffer, errorBufferLen, "%s pointer is NULL.", getName());
  return false;
}

// doNotSet runs every check without writing, so a value can be validated first. A rejected value
// still counts as set for removeAllUnsetValues.
bool KvConfigArg::setInt(int value, char* errorBuffer, size_t errorBufferLen, bool doNotSet) {
  // Set before the checks, so even a failed attempt marks the value as set.
  myValueSet = true;
  // With bounds 0 to 10, a value of 11 passes this check and fails the next one with "above
  // maximum of 10".
  if (!myIgnoreBounds && value < myMinInt) {
    KvLog::log(KvLog::Normal, "KvConfigArg of %s: setInt value %d below range [%d, %d]", getName(),
               value, myMinInt, myMaxInt);
    kverror::print(errorBuffer, errorBufferLen, "%s value of %d is below minimum of %d.", getName(),
                   value, myMinInt);
    return false;
  }
  if (!myIgnoreBounds && value > myMaxInt) {
    KvLog::log(KvLog::Normal, "KvConfigArg of %s: setInt value %d above range [%d, %d]", getName(),
               value, myMinInt, myMaxInt);
    kverror::print(errorBuffer, errorBufferLen, "%s value of %d is above maximum of %d.", getName(),
                   value, myMaxInt);
    return false;
  }
  // Only the pointer that matches the declared width is checked; INT_NOT is not counted as missing
  // and falls through to the bad-type error below.
  bool pointerMissing = (myIntType == INT_INT && myIntPointer == nullptr) ||
                        (myIntType == INT_SHORT && myShortPointer == nullptr) ||
                        (myIntType == INT_UNSIGNED_SHORT && myUShortPointer == nullptr) ||
                        (myIntType == INT_UNSIGNED_CHAR && myUCharPointer == nullptr);
  if (pointerMissing) {
    KvLog::log(KvLog::Normal, "KvConfigArg of %s: setInt called with NULL int pointer.", getName());
    kverror::print(errorBuffer, errorBufferLen, "%s pointer is NULL.", getName());
    return false;
  }
  // Validation only: the value is neither written nor marked stored.
  if (doNotSet) return true;
  // Only a successful write marks the value as stored for the stored-callback rounds.
  if (storeInt(value)) {
    stored();
    return true;
  }
  KvLog::log(KvLog::Normal, "KvConfigArg of %s: int is bad type.", getName());
  kverror::print(errorBuffer, errorBufferLen, "%s int is bad type (%d).", getName(),
                 static_cast<int>(myIntType));
  return false;
}

// Narrow storage keeps the low bits; the bounds are meant to fit the type.
bool KvConfigArg::storeInt(int value) {
  switch (myIntType) {
    case INT_INT:
      *myIntPointer = value;
      return true;
    case INT_SHORT:
      *myShortPointer = static_cast<short>(value);
      return true;
    case INT_UNSIGNED_SHORT:
      *myUShortPointer = static_cast<unsigned short>(value);
      return true;
    case INT_UNSIGNED_CHAR:
      *myUCharPointer = static_cast<unsigned char>(value);
      return true;
    case INT_NOT:
      break;
  }
  return false;
}

void KvConfigArg::stored() {
  myStored = true;
}

// Same order as setInt: mark as set, reject, check the target, then write only when doNotSet is
// false.
bool KvConfigArg::setDouble(double value, char* errorBuffer, size_t errorBufferLen, bool doNotSet) {
  myValueSet = true;
  // NaN passes every comparison, so it would slip past the bounds into a component.
  if (std::isnan(value)) {
    KvLog::log(KvLog::Normal, "KvConfigArg of %s: setDouble value %g is not a number", getName(),
               value);
    kverror::print(errorBuffer, errorBufferLen, "%s value of %g is not a number.", getName(),
                   value);
    return false;
  }
  // With the default infinite bounds, +infinity passes both checks, because infinity > infinity is
  // false.
  if (!myIgnoreBounds && value < myMinDouble) {
    KvLog::log(KvLog::Normal, "KvConfigArg of %s: setDouble value %g below range [%g, %g]",
               getName(), value, myMinDouble, myMaxDouble);
    kverror::print(errorBuffer, errorBufferLen, "%s value of %g is below minimum of %g.", getName(),
                   value, myMinDouble);
    return false;
  }
  if (!myIgnoreBounds && value > myMaxDouble) {
    KvLog::log(KvLog::Normal, "KvConfigArg of %s: setDouble value %g above range [%g, %g]",
               getName(), value, myMinDouble, myMaxDouble);
    kverror::print(errorBuffer, errorBufferLen, "%s value of %g is above maximum of %g.", getName(),
                   value, myMaxDouble);
    return false;
  }
  // The target check follows the range checks, so an out-of-range value is reported as a range
  // error even when the pointer is missing.
  if (myDoublePointer == nullptr) return failNullPointer("setDouble", errorBuffer, errorBufferLen);
  if (doNotSet) return true;
  *myDoublePointer = value;
  stored();
  return true;
}

// Bools have no range; the only check is the target pointer.
bool KvConfigArg::setBool(bool value, char* errorBuffer, size_t errorBufferLen, bool doNotSet) {
  myValueSet = true;
  if (myBoolPointer == nullptr) return failNullPointer("setBool", errorBuffer, errorBufferLen);
  if (doNotSet) return true;
  *myBoolPointer = value;
  stored();
  return true;
}

// A null value is stored as "".
bool KvConfigArg::setString(const char* value, char* errorBuffer, size_t errorBufferLen,
                            bool doNotSet) {
  myValueSet = true;
  value = orEmpty(value);
  // The internal string has no length limit.
  if (myOwnsString) {
    if (doNotSet) return true;
    myOwnString = value;
    stored();
    return true;
  }
  if (myStringPointer == nullptr) return failNullPointer("setString", errorBuffer, errorBufferLen);
  size_t length = strlen(value);
  // The terminator needs one byte: with a max length of 8, "abcdefg" (7 characters) fits and
  // "abcdefgh" (8) is rejected.
  if (length >= myMaxStrLen) {
    KvLog::log(KvLog::Normal,
               "KvConfigArg of %s: setString called with argument %d long, when max length is "
               "%d.",
               getName(), static_cast<int>(length), static_cast<int>(myMaxStrLen));
    kverror::print(errorBuffer, errorBufferLen, "%s string is %d long when max length is %d.",
                   getName(), static_cast<int>(length), static_cast<int>(myMaxStrLen));
    return false;
  }
  if (doNotSet) return true;
  // length + 1 also copies the terminator.
  memcpy(myStringPointer, value, length + 1);
  stored();
  return true;
}

// The functor decides validity. Its failure returns false without a log line or buffer message
// from here, and the value is not marked stored.
bool KvConfigArg::setArgWithFunctor(KvArgumentBuilder* builder, char* errorBuffer,
                                    size_t errorBufferLen, bool doNotSet) {
  myValueSet = true;
  if (mySetFunctor == nullptr) {
    return failNullPointer("setArgWithFunctor", errorBuffer, errorBufferLen);
  }
  if (doNotSet) return true;
  // Only a successful functor call marks the value as stored.
  if (!mySetFunctor->invokeR(builder)) return false;
  stored();
  return true;
}

// Names are compared case-sensitively here, unlike KvConfig's section lookup. Doubles must be
// exactly equal.
bool KvConfigArg::isValueEqual(const KvConfigArg& other) const {
  // Different names or types are never equal.
  if (myName != other.myName || myType != other.myType) return false;
  switch (myType) {
    case INVALID:
    case SEPARATOR:
      return true;
    case INT:
      return getInt() == other.getInt();
    case DOUBLE:
      return getDouble() == other.getDouble();
    case BOOL:
      return getBool() == other.getBool();
    case STRING:
      return strcmp(orEmpty(getString()), orEmpty(other.getString())) == 0;
    case DESCRIPTION_HOLDER:
      return myDescription == other.myDescription;
    case FUNCTOR:
      return mySetFunctor == other.mySetFunctor && myGetFunctor == other.myGetFunctor;
    // A string holder never equals anything, not even a copy of itself.
    case STRING_HOLDER:
      return false;
  }
  return false;
}

// Returns true when the type can carry a value over; the set calls' own results are not passed on,
// so a value outside this argument's bounds can be refused while true is still returned.
bool KvConfigArg::setValue(const KvConfigArg& other) {
  if (myType != other.myType) return false;
  switch (myType) {
    case INT:
      // The setters use their default error and doNotSet arguments here.
      setInt(other.getInt());
      return true;
    case DOUBLE:
      setDouble(other.getDouble());
      return true;
    case STRING:
      setString(other.getString());
      return true;
    case BOOL:
      setBool(other.getBool());
      return true;
    case INVALID:
    case SEPARATOR:
      return true;
    case FUNCTOR:
    case DESCRIPTION_HOLDER:
    case STRING_HOLDER:
      return false;
  }
  return false;
}

// An empty description prints nothing.
void KvConfigArg::printDescription() const {
  if (!myDescription.empty()) {
    KvLog::log(KvLog::Terse, "\t\tDescription: %s", myDescription.c_str());
  }
}

void KvConfigArg::printInt(bool verbose) const {
  KvLog::log(KvLog::Terse, "\tType: %10s name: %12s value: %d intType: %s", "int", getName(),
             getInt(), intTypeLabel(myIntType));
  printDescription();
  if (verbose) KvLog::log(KvLog::Terse, "\t\tMin: %10d     Max: %10d", myMinInt, myMaxInt);
}

// The priority line is printed for every type, including the fallback case.
void KvConfigArg::print(bool verbose) const {
  switch (myType) {
    // An INVALID argument also prints the int line, which shows 0 and INT_NOT when no int pointer
    // was set.
    case INVALID:
      KvLog::log(KvLog::Terse, "\tType: %10s.  This argument was not created properly.", "invalid");
      printInt(verbose);
      break;
    case INT:
      printInt(verbose);
      break;
    case DOUBLE:
      KvLog::log(KvLog::Terse, "\tType: %10s name: %12s value: %f", "double", getName(),
                 getDouble());
      printDescription();
      if (verbose) {
        KvLog::log(KvLog::Terse, "\t\tMin: %10g     Max: %10g", myMinDouble, myMaxDouble);
      }
      break;
    case STRING:
      KvLog::log(KvLog::Terse, "\tType: %10s name: %12s value: %s", "string", getName(),
                 orEmpty(getString()));
      printDescription();
      if (verbose) KvLog::log(KvLog::Terse, "\t\tLength: %d", static_cast<int>(myMaxStrLen));
      break;
    case BOOL:
      KvLog::log(KvLog::Terse, "\tType: %10s name: %12s value: %d", "bool", getName(),
                 getBool() ? 1 : 0);
      printDescription();
      break;
    case FUNCTOR: {
      KvLog::log(KvLog::Terse, "\tType: %10s name: %12s", "functor", getName());
      printDescription();
      KvLog::log(KvLog::Terse, "\t\tValues:");
      const std::list<KvArgumentBuilder*>* lines = getArgsWithFunctor();
      if (lines != nullptr) {
        for (const KvArgumentBuilder* line : *lines) {
          KvLog::log(KvLog::Terse, "\t\t\t%s", line->getJoinedString());
        }
      }
      break;
    }
    case DESCRIPTION_HOLDER:
      KvLog::log(KvLog::Terse, "\tType: %20s Description: %s", "description_holder",
                 getDescription());
      break;
    default:
      KvLog::log(KvLog::Terse,
                 "\tType: %10s.  This type doesn't have a case in KvConfigArg::print.", "unknown");
      break;
  }
  // Printed after the type-specific lines, whatever the type.
  KvLog::log(KvLog::Terse, "\t\tPriority: %s", KvPriority::getPriorityName(myPriority));
}
