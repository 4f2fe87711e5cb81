#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvConfigEntries.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvPriority.h"
#include "Lumo/KvUtil.h"

// The entries one object adds to the configuration, in any sections, bound to
// members another thread reads under one lock (the robot's for an action the
// cycle fires). A parse writes the entries' own values, never the members;
// once it has stored values there, the configuration runs the handover, which
// copies all of them into the members under that lock. So the reader gets a
// parse's values together, after it, and never reads a value a parse may be
// writing.
//
// Threads: adding, removing and the handover run on the configuration's
// thread; the members are written under the readers' lock only.
template <class Lockable>
class KvStagedEntries {
 public:
  KvStagedEntries() : myHandOverCB(this, &KvStagedEntries::handOver) {
    myHandOverCB.setName("KvStagedEntries");
  }
  KvStagedEntries(const KvStagedEntries&) = delete;
  KvStagedEntries& operator=(const KvStagedEntries&) = delete;

  // Null while no other thread reads the members.
  void setReadersLock(Lockable* lock) { myLock = lock; }

  // Adds arg to the section and stages it.
  bool add(KvConfig* config, const KvConfigArg& arg, const char* section,
           KvPriority::Priority priority, const char* displayHint = nullptr) {
    const size_t before = sectionSize(config, section);
    const bool added = config->addParam(arg, section, priority, displayHint);
    stageSince(config, section, before);
    return added;
  }
  size_t sectionSize(KvConfig* config, const char* section) {
    return entriesOf(section)->sectionSize(config);
  }
  // Stages what was added to the section since sectionSize() returned
  // `before` (by this object or one it adds for).
  void stageSince(KvConfig* config, const char* section, size_t before) {
    entriesOf(section)->stageSince(config, before, &myHandOverCB);
  }
  // Takes every staged entry off the configuration.
  void removeAll(KvConfig* config) {
    for (Section& section : mySections) section.entries.removeAll(config);
  }

 private:
  struct Section {
    explicit Section(const char* sectionName) : name(sectionName), entries(name.c_str()) {}
    std::string name;
    KvConfigEntries entries;
  };

  // The deque keeps its elements, and so each name, in place.
  KvConfigEntries* entriesOf(const char* section) {
    for (Section& known : mySections)
      if (KvUtil::strcasecmp(known.name.c_str(), section) == 0) return &known.entries;
    return &mySections.emplace_back(section).entries;
  }

  void handOver() {
    if (myLock == nullptr) {
      takeAndApply();
      return;
    }
    std::lock_guard<Lockable> hold(*myLock);
    takeAndApply();
  }
  void takeAndApply() {
    for (Section& section : mySections) section.entries.takeStagedEntries();
    for (Section& section : mySections) section.entries.applyTakenEntries();
  }

  Lockable* myLock = nullptr;
  std::deque<Section> mySections;
  // The stored callback of every staged entry.
  KvFunctorC<KvStagedEntries> myHandOverCB;
};
