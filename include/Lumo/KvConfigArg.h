#pragma once

#include <climits>
#include <cstddef>
#include <limits>
#include <list>
#include <string>

#include "Lumo/KvPriority.h"

class KvArgumentBuilder;
class KvFunctor;
template <class R>
class KvRetFunctor;
template <class R, class P1>
class KvRetFunctor1;

// One typed configuration parameter: a name, a description and a value that
// lives either in a variable of the component that owns the setting or in
// storage of the parameter's own. Copies of a pointer-bound parameter write
// the same variable; copies of an owning one get separate storage.
//
// Setters take (value, errorBuffer, errorBufferLen, doNotSet): on failure they
// log one line at Normal, write a message into errorBuffer when it is given
// and keep the old value; with doNotSet they only check. A null error buffer
// is allowed everywhere.
//
// No locking: a parameter is used by the thread that reads or writes the
// configuration; components guard their own variables.
class KvConfigArg {
 public:
  enum Type {
    INVALID = 0,
    INT = 1,
    DOUBLE = 2,
    STRING = 3,
    BOOL = 4,
    FUNCTOR = 5,             // several lines through a set and a get functor
    DESCRIPTION_HOLDER = 6,  // a comment among the parameters
    STRING_HOLDER = 7,       // an unrecognised line, kept to be written back
    SEPARATOR = 8            // a divider; never written
  };

  enum IntType {
    INT_NOT = 0,
    INT_INT = 1,
    INT_SHORT = 2,
    INT_UNSIGNED_SHORT = 3,
    INT_UNSIGNED_CHAR = 4
  };

  using SetFunctor = KvRetFunctor1<bool, KvArgumentBuilder*>;
  using GetFunctor = KvRetFunctor<const std::list<KvArgumentBuilder*>*>;

  KvConfigArg();
  KvConfigArg(const char* name, int* pointer, const char* description = "", int minInt = INT_MIN,
              int maxInt = INT_MAX);
  // The narrow forms store the low bits: give bounds that fit the type.
  KvConfigArg(const char* name, short* pointer, const char* description, int minInt, int maxInt);
  KvConfigArg(const char* name, unsigned short* pointer, const char* description, int minInt,
              int maxInt);
  KvConfigArg(const char* name, unsigned char* pointer, const char* description, int minInt,
              int maxInt);
  KvConfigArg(const char* name, double* pointer, const char* description = "",
              double minDouble = -std::numeric_limits<double>::infinity(),
              double maxDouble = std::numeric_limits<double>::infinity());
  KvConfigArg(const char* name, bool* pointer, const char* description = "");
  KvConfigArg(const char* name, int value, const char* description = "", int minInt = INT_MIN,
              int maxInt = INT_MAX);
  KvConfigArg(const char* name, double value, const char* description = "",
              double minDouble = -std::numeric_limits<double>::infinity(),
              double maxDouble = std::numeric_limits<double>::infinity());
  KvConfigArg(const char* name, bool value, const char* description = "");
  // maxStrLen 0: the parameter keeps its own copy of str and takes any length;
  // else str is the caller's buffer of maxStrLen bytes.
  KvConfigArg(const char* name, char* str, const char* description, size_t maxStrLen);
  KvConfigArg(const char* name, SetFunctor* setFunctor, GetFunctor* getFunctor,
              const char* description);
  // DESCRIPTION_HOLDER only; any other type leaves the parameter INVALID.
  KvConfigArg(const char* description, Type type);
  explicit KvConfigArg(Type type);
  // STRING_HOLDER with its own text.
  KvConfigArg(const char* name, const char* value);
  KvConfigArg(const KvConfigArg& other);
  KvConfigArg& operator=(const KvConfigArg& other);
  virtual ~KvConfigArg();

  Type getType() const { return myType; }
  const char* getName() const { return myName.c_str(); }
  const char* getDescription() const { return myDescription.c_str(); }
  int getMinInt() const { return myMinInt; }
  int getMaxInt() const { return myMaxInt; }
  double getMinDouble() const { return myMinDouble; }
  double getMaxDouble() const { return myMaxDouble; }
  KvPriority::Priority getConfigPriority() const { return myPriority; }
  void setConfigPriority(KvPriority::Priority priority) { myPriority = priority; }
  // Null when there is no hint.
  const char* getDisplayHint() const;
  // Null clears the hint.
  void setDisplayHint(const char* hint);
  bool getIgnoreBounds() const { return myIgnoreBounds; }
  void setIgnoreBounds(bool ignoreBounds) { myIgnoreBounds = ignoreBounds; }
  // The configuration runs it once after a parse (a file, a client's
  // change, command-line overrides) that stored values here, when all of
  // them are in and before the process-file callbacks, so the owner of the
  // variable takes a parse's values whole; in the parsing thread, with the
  // locks that thread holds (KvConfig). While it runs, isStoredInRun()
  // tells which entries this parse stored. Not owned; copies share it.
  void setStoredCB(KvFunctor* functor) { myStoredCB = functor; }
  KvFunctor* getStoredCB() const { return myStoredCB; }
  // A setter ran, successful or not, since clearValueSet.
  bool isValueSet() const { return myValueSet; }
  void clearValueSet() { myValueSet = false; }
  // A setter stored a value since clearStored (a refused or only checked
  // value is none); copies start without.
  bool isStored() const { return myStored; }
  void clearStored() { myStored = false; }
  // The configuration's run of the stored callbacks: the mark moves into
  // the run, so a value stored while the callbacks run waits for the next.
  void beginStoredRun() {
    myStoredInRun = myStored;
    myStored = false;
  }
  bool isStoredInRun() const { return myStoredInRun; }
  void endStoredRun() { myStoredInRun = false; }

  int getInt() const;
  double getDouble() const;
  bool getBool() const;
  // Null for a parameter without text.
  const char* getString() const;
  const std::list<KvArgumentBuilder*>* getArgsWithFunctor() const;

  bool setInt(int value, char* errorBuffer = nullptr, size_t errorBufferLen = 0,
              bool doNotSet = false);
  // Refuses NaN as well as values out of bounds.
  bool setDouble(double value, char* errorBuffer = nullptr, size_t errorBufferLen = 0,
                 bool doNotSet = false);
  bool setBool(bool value, char* errorBuffer = nullptr, size_t errorBufferLen = 0,
               bool doNotSet = false);
  bool setString(const char* value, char* errorBuffer = nullptr, size_t errorBufferLen = 0,
                 bool doNotSet = false);
  bool setArgWithFunctor(KvArgumentBuilder* builder, char* errorBuffer = nullptr,
                         size_t errorBufferLen = 0, bool doNotSet = false);

  // Same name (case counts), same type and same value.
  bool isValueEqual(const KvConfigArg& other) const;
  // Copies the other's value through the setter; false when the types differ.
  bool setValue(const KvConfigArg& other);

  // Logs the parameter at Terse.
  void print(bool verbose = true) const;

 private:
  void reset();
  void freeOwnedStorage();
  void copyFrom(const KvConfigArg& other);
  void start(Type type, const char* name, const char* description);
  void startInt(const char* name, const char* description, IntType intType, int minInt, int maxInt);
  void setNames(const char* name, const char* description);
  void setDoubleBounds(double minDouble, double maxDouble);
  bool failNullPointer(const char* operation, char* errorBuffer, size_t errorBufferLen) const;
  bool storeInt(int value);
  void stored();
  void printInt(bool verbose) const;
  void printDescription() const;

  Type myType;
  std::string myName;
  std::string myDescription;
  bool myOwnsStorage;
  int* myIntPointer;
  short* myShortPointer;
  unsigned short* myUShortPointer;
  unsigned char* myUCharPointer;
  int myMinInt;
  int myMaxInt;
  double* myDoublePointer;
  double myMinDouble;
  double myMaxDouble;
  bool* myBoolPointer;
  char* myStringPointer;
  size_t myMaxStrLen;
  bool myOwnsString;
  std::string myOwnString;
  KvPriority::Priority myPriority;
  IntType myIntType;
  bool myIgnoreBounds;
  SetFunctor* mySetFunctor;
  GetFunctor* myGetFunctor;
  KvFunctor* myStoredCB;
  std::string myDisplayHint;
  bool myValueSet;
  bool myStored;
  bool myStoredInRun;
};
