#pragma once

#include <climits>
#include <cstddef>
#include <limits>
#include <list>
#include <string>

#include "Lumo/KvPose.h"
#include "Lumo/KvPriority.h"

class KvArgumentBuilder;
template <class R>
class KvRetFunctor;
template <class R, class P1>
class KvRetFunctor1;

// One named, typed argument of a behaviour action, bound to the action's own
// variable (never owned): an int or a double with inclusive bounds, a bool, a
// pose, a text buffer, or a pair of functors that take a line of words and
// give the current value as lines. A copy points at the same variable.
// A setter that fails logs at Normal and leaves the variable unchanged.
// No locking: the owning action guards its variables.
class KvArg {
 public:
  enum Type {
    INVALID = 0,
    INT = 1,
    DOUBLE = 2,
    STRING = 3,
    BOOL = 4,
    POSE = 5,
    FUNCTOR = 6,
    DESCRIPTION_HOLDER = 7
  };

  using SetFunctor = KvRetFunctor1<bool, KvArgumentBuilder*>;
  using GetFunctor = KvRetFunctor<const std::list<KvArgumentBuilder*>*>;

  KvArg();
  KvArg(const char* name, int* pointer, const char* description, int minInt = INT_MIN,
        int maxInt = INT_MAX);
  KvArg(const char* name, double* pointer, const char* description,
        double minDouble = -std::numeric_limits<double>::infinity(),
        double maxDouble = std::numeric_limits<double>::infinity());
  KvArg(const char* name, bool* pointer, const char* description);
  KvArg(const char* name, KvPose* pointer, const char* description);
  // maxStrLen: size of the caller's buffer; a stored text must be shorter.
  KvArg(const char* name, char* pointer, const char* description, size_t maxStrLen);
  KvArg(const char* name, SetFunctor* setFunctor, GetFunctor* getFunctor, const char* description);
  explicit KvArg(const char* description);
  KvArg(const KvArg& other) = default;
  KvArg& operator=(const KvArg& other) = default;
  virtual ~KvArg() = default;

  Type getType() const { return myType; }
  const char* getName() const { return myName.c_str(); }
  const char* getDescription() const { return myDescription.c_str(); }
  int getMinInt() const { return myMinInt; }
  int getMaxInt() const { return myMaxInt; }
  double getMinDouble() const { return myMinDouble; }
  double getMaxDouble() const { return myMaxDouble; }
  // The pointed-to value; 0, false, null or the pose 0, 0, 0 without a pointer.
  int getInt() const;
  double getDouble() const;
  bool getBool() const;
  const char* getString() const { return myStringPointer; }
  KvPose getPose() const;
  const std::list<KvArgumentBuilder*>* getArgsWithFunctor() const;
  bool getConfigPrioritySet() const { return myConfigPrioritySet; }
  KvPriority::Priority getConfigPriority() const { return myConfigPriority; }

  bool setInt(int value);
  bool setDouble(double value);
  bool setBool(bool value);
  bool setString(const char* value);
  bool setPose(KvPose pose);
  bool setArgWithFunctor(KvArgumentBuilder* argument);
  void setConfigPriority(KvPriority::Priority priority);

  // Logs the argument at Terse.
  void print() const;

 private:
  void setNames(Type type, const char* name, const char* description);
  bool nullPointer(const char* operation) const;
  void printValue() const;

  Type myType = INVALID;
  std::string myName;
  std::string myDescription;
  int* myIntPointer = nullptr;
  int myMinInt = INT_MIN;
  int myMaxInt = INT_MAX;
  double* myDoublePointer = nullptr;
  double myMinDouble = -std::numeric_limits<double>::infinity();
  double myMaxDouble = std::numeric_limits<double>::infinity();
  bool* myBoolPointer = nullptr;
  KvPose* myPosePointer = nullptr;
  char* myStringPointer = nullptr;
  size_t myMaxStrLen = 0;
  bool myConfigPrioritySet = false;
  KvPriority::Priority myConfigPriority = KvPriority::INTERMEDIATE;
  SetFunctor* mySetFunctor = nullptr;
  GetFunctor* myGetFunctor = nullptr;
};
