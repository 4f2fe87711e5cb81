#pragma once

#include <cstddef>
#include <vector>

#include "Lumo/KvConfigArg.h"
#include "Lumo/KvFunctor.h"

class KvConfig;

// The entries one object added to a section of the configuration, so that
// its destructor takes back exactly those and a later parse never writes into
// a destroyed object. The section's list keeps its elements in place, so the
// remembered pointers stay good.
//
// Staged entries hold their values themselves: a parse writes there, never
// into the variables they stood for, and the configuration runs the stored
// callback once after a parse that stored values in them. The owner then
// copies the values whole into the taken copy (takeStagedEntries, on the
// configuration's thread, from the stored callback) and from there into the
// variables (applyTakenEntries, under the locks their readers hold). Only
// what a parse stored is handed over, so a value the owner's setters gave a
// variable stands until a parse names its entry; and a setter called after
// the parse, before its values were applied, stands too. Both steps read
// the variables, under the lock their writers hold.
class KvConfigEntries {
 public:
  explicit KvConfigEntries(const char* section);
  const char* getSection() const { return mySection; }
  // The number of entries in the section now, placeholders of lines no one
  // had a parameter for left out; 0 when the section does not exist.
  size_t sectionSize(KvConfig* config) const;
  // Remembers the entries past the first `before` ones, that is, what was
  // appended since sectionSize() returned `before`.
  void rememberSince(KvConfig* config, size_t before);
  void removeAll(KvConfig* config);

  // Remembers what was appended since `before` (bound to variables another
  // thread reads) and stages each value entry, with storedCB as its stored
  // callback.
  void stageSince(KvConfig* config, size_t before, KvFunctor* storedCB);
  void takeStagedEntries();
  void applyTakenEntries();

 private:
  struct StagedEntry {
    KvConfigArg* entry;
    // Bound to the variable the entry stood for.
    KvConfigArg target;
    // The entry's value as last taken, with storage of its own.
    KvConfigArg taken;
    // The variable's value when it was taken.
    double seen;
    // Taken since last applied.
    bool pending;
  };

  const char* mySection;
  std::vector<KvConfigArg*> myEntries;
  std::vector<StagedEntry> myStaged;
};
