#pragma once

// Settings design. A staged setting has one value the configuration holds:
// the table's cell, which every parse writes and every written file and
// findParam read, on the configuration's thread. Once a parse (a file, a
// client's setConfig, command-line overrides; successful or not) has stored
// its values, the configuration runs the owner's apply function once, before
// the process-file callbacks. It takes the cells whole (take) under the lock
// the owner hands values over with, and copies them into the owner's members
// (applyTaken) under the locks the owner's threads read the members under:
// at once, or, where one of those locks is held through long work (a plan),
// as soon as it is free, by a thread that then reads only the taken copy. So
// the owner gets a parse's values together, after it, never only some,
// and no other thread reads a cell a parse may be writing. Entries another
// object adds for the owner (an action's) are staged the same way
// (stageAddedSince). A value the owner sets itself, a setter or a correction
// such as a cap, goes into the cell too (setStaged), within the setting's
// bounds, so it is reported, written to the file and kept by a later parse.
// Corrections that weigh several settings are made on the cells before they
// are taken, and are therefore logged once per parse.

#include <climits>
#include <cstddef>
#include <deque>
#include <type_traits>
#include <vector>

#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvConfigEntries.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvPriority.h"

// A configuration section described as a table of lines bound to an owner's
// members: a separator (no name, no member), a comment (a name, no member) or
// a parameter with its default, bounds, priority and description.
//
// Staged (given the owner's apply function), the configuration writes into
// the table's own cells and runs the apply function once after each parse
// that stored values there; it takes the cells and hands them to the members
// (apply(), or take() and applyTaken() apart). Otherwise the configuration
// writes into the members directly.
//
// Threads: the cells are written and read on the configuration's thread
// (parses, take, configured, setStaged); the taken copy under the owner's
// handover lock (take, applyTaken).
template <class Owner>
class KvSettingsTable : public KvConfigEntries {
 public:
  struct Setting {
    const char* name;
    int Owner::*intMember;
    short Owner::*shortMember;
    double Owner::*doubleMember;
    bool Owner::*boolMember;
    double defaultValue;
    double min;
    double max;
    KvPriority::Priority priority;
    const char* description;
  };

  using ApplyFunction = void (Owner::*)();

  explicit KvSettingsTable(const char* section, ApplyFunction applyUnderLocks = nullptr)
      : KvConfigEntries(section), myApply(applyUnderLocks) {}

  static Setting separator() {
    return {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, KvPriority::INTERMEDIATE, ""};
  }
  static Setting comment(const char* text) {
    return {text, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, KvPriority::INTERMEDIATE, ""};
  }
  // Integers have no upper bound, unless their value sizes a table or a
  // computation.
  static Setting integer(const char* name, int Owner::*member, int value, int min,
                         KvPriority::Priority priority, const char* description) {
    return boundedInteger(name, member, value, min, INT_MAX, priority, description);
  }
  static Setting boundedInteger(const char* name, int Owner::*member, int value, int min, int max,
                                KvPriority::Priority priority, const char* description) {
    return {name,          member,      nullptr,     nullptr,  nullptr,
            double(value), double(min), double(max), priority, description};
  }
  static Setting shortInt(const char* name, short Owner::*member, int value, int min, int max,
                          KvPriority::Priority priority, const char* description) {
    return {name,          nullptr,     member,      nullptr,  nullptr,
            double(value), double(min), double(max), priority, description};
  }
  static Setting real(const char* name, double Owner::*member, double value, double min, double max,
                      KvPriority::Priority priority, const char* description) {
    return {name, nullptr, nullptr, member, nullptr, value, min, max, priority, description};
  }
  static Setting flag(const char* name, bool Owner::*member, bool value,
                      KvPriority::Priority priority, const char* description) {
    return {name, nullptr, nullptr, nullptr, member, double(value), 0, 0, priority, description};
  }

  static void setDefaults(Owner* owner, const std::vector<Setting>& table) {
    for (const Setting& s : table) {
      if (s.intMember != nullptr) owner->*s.intMember = static_cast<int>(s.defaultValue);
      if (s.shortMember != nullptr) owner->*s.shortMember = static_cast<short>(s.defaultValue);
      if (s.doubleMember != nullptr) owner->*s.doubleMember = s.defaultValue;
      if (s.boolMember != nullptr) owner->*s.boolMember = s.defaultValue != 0;
    }
  }

  // Adds one line to the section and remembers the entry it appended (a
  // separator right after another one appends nothing).
  bool add(KvConfig* config, Owner* owner, const Setting& s) {
    const size_t before = sectionSize(config);
    const bool added = config->addParam(makeArg(owner, s), getSection(), s.priority);
    rememberSince(config, before);
    return added;
  }

  // Staged: what another object added to the section since sectionSize()
  // returned `before` (an action's entries) is staged like the table's own
  // settings, and apply() hands its values over.
  void stageAddedSince(KvConfig* config, Owner* owner, size_t before) {
    myAppliedCB = KvFunctorC<Owner>(owner, myApply);
    stageSince(config, before, &myAppliedCB);
  }

  // Staged, on the configuration's thread: copies what the configuration
  // holds (the cells, the staged entries) into the taken copy, whole.
  void take() {
    for (Cell& cell : myCells) cell.taken = cell.held;
    takeStagedEntries();
  }

  // Staged: copies the taken copy into the owner's members and the staged
  // entries' variables, under the owner's locks.
  void applyTaken(Owner* owner) {
    for (const Cell& cell : myCells) {
      const Setting& s = cell.setting;
      if (s.intMember != nullptr) owner->*s.intMember = cell.taken.intValue;
      if (s.shortMember != nullptr) owner->*s.shortMember = cell.taken.shortValue;
      if (s.doubleMember != nullptr) owner->*s.doubleMember = cell.taken.doubleValue;
      if (s.boolMember != nullptr) owner->*s.boolMember = cell.taken.boolValue;
    }
    applyTakenEntries();
  }

  // Staged: take() and applyTaken() at once, for an owner whose apply
  // function holds its locks on the configuration's thread.
  void apply(Owner* owner) {
    take();
    applyTaken(owner);
  }

  // Staged, on the configuration's thread: what the configuration holds for
  // member; the member itself for a member without a cell.
  double configured(const Owner* owner, double Owner::*member) const {
    for (const Cell& cell : myCells)
      if (cell.setting.doubleMember == member) return cell.held.doubleValue;
    return owner->*member;
  }

  // Staged: a value the owner sets itself (a setter, a correction) goes into
  // the member's cell too, so that the configuration reports it, writing the
  // configuration includes it and a later parse that does not mention it
  // leaves it. The cell takes the value only within the bounds a parse would
  // apply (a refusal logged as a parse's is), so a written file always parses
  // back. Returns what the cell holds then, which the owner puts into the
  // member; value itself for a member without a cell. Called on the
  // configuration's thread, under the locks apply() runs under where the
  // owner applies there.
  int setStaged(int Owner::*member, int value) {
    return stageChecked(&Setting::intMember, member, &Values::intValue, value);
  }
  short setStaged(short Owner::*member, short value) {
    return stageChecked(&Setting::shortMember, member, &Values::shortValue, value);
  }
  double setStaged(double Owner::*member, double value) {
    return stageChecked(&Setting::doubleMember, member, &Values::doubleValue, value);
  }
  bool setStaged(bool Owner::*member, bool value) {
    return stageChecked(&Setting::boolMember, member, &Values::boolValue, value);
  }

 private:
  struct Values {
    int intValue = 0;
    short shortValue = 0;
    double doubleValue = 0;
    bool boolValue = false;
  };
  // A staged value: what the configuration holds, which starts as the
  // member's, and what was last taken of it.
  struct Cell {
    Setting setting{};
    Values held;
    Values taken;
  };

  KvConfigArg makeArg(Owner* owner, const Setting& s) {
    int* intTarget = s.intMember != nullptr ? &(owner->*s.intMember) : nullptr;
    short* shortTarget = s.shortMember != nullptr ? &(owner->*s.shortMember) : nullptr;
    double* doubleTarget = s.doubleMember != nullptr ? &(owner->*s.doubleMember) : nullptr;
    bool* boolTarget = s.boolMember != nullptr ? &(owner->*s.boolMember) : nullptr;
    const bool parameter = intTarget != nullptr || shortTarget != nullptr ||
                           doubleTarget != nullptr || boolTarget != nullptr;
    const bool staged = myApply != nullptr && parameter;
    if (staged) {
      // The deque keeps its cells in place as it grows.
      Cell& cell = myCells.emplace_back();
      cell.setting = s;
      if (intTarget != nullptr) intTarget = stage(&cell.held.intValue, *intTarget);
      if (shortTarget != nullptr) shortTarget = stage(&cell.held.shortValue, *shortTarget);
      if (doubleTarget != nullptr) doubleTarget = stage(&cell.held.doubleValue, *doubleTarget);
      if (boolTarget != nullptr) boolTarget = stage(&cell.held.boolValue, *boolTarget);
      cell.taken = cell.held;
    }
    KvConfigArg arg = makeBoundArg(s, intTarget, shortTarget, doubleTarget, boolTarget);
    if (staged) {
      myAppliedCB = KvFunctorC<Owner>(owner, myApply);
      arg.setStoredCB(&myAppliedCB);
    }
    return arg;
  }

  static KvConfigArg makeBoundArg(const Setting& s, int* intTarget, short* shortTarget,
                                  double* doubleTarget, bool* boolTarget) {
    if (intTarget != nullptr)
      return KvConfigArg(s.name, intTarget, s.description, static_cast<int>(s.min),
                         static_cast<int>(s.max));
    if (shortTarget != nullptr)
      return KvConfigArg(s.name, shortTarget, s.description, static_cast<int>(s.min),
                         static_cast<int>(s.max));
    if (doubleTarget != nullptr)
      return KvConfigArg(s.name, doubleTarget, s.description, s.min, s.max);
    if (boolTarget != nullptr) return KvConfigArg(s.name, boolTarget, s.description);
    if (s.name != nullptr) return KvConfigArg(s.name, KvConfigArg::DESCRIPTION_HOLDER);
    return KvConfigArg(KvConfigArg::SEPARATOR);
  }

  template <class T>
  T stageChecked(T Owner::*Setting::*field, T Owner::*member, T Values::*slot, T value) {
    for (Cell& cell : myCells) {
      if (cell.setting.*field != member) continue;
      T* held = &(cell.held.*slot);
      KvConfigArg bounds = makeBoundArg(cell.setting, typed<int>(held), typed<short>(held),
                                        typed<double>(held), typed<bool>(held));
      // The setter the configuration's parse calls, with its checks and log.
      bounds.setValue(KvConfigArg(cell.setting.name, value));
      return *held;
    }
    return value;
  }

  template <class P, class T>
  static P* typed(T* pointer) {
    if constexpr (std::is_same<P, T>::value)
      return pointer;
    else
      return nullptr;
  }

  template <class T>
  static T* stage(T* cell, T value) {
    *cell = value;
    return cell;
  }

  ApplyFunction myApply;
  // Run by the configuration after a parse that stored values in the cells.
  KvFunctorC<Owner> myAppliedCB;
  std::deque<Cell> myCells;
};
