#include "Lumo/KvConfigEntries.h"

#include <algorithm>
#include <cmath>

#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigSection.h"

namespace {

// A placeholder for a line no one had a parameter for; a later addParam of
// that name takes its place, so placeholders never count as positions.
bool isPlaceholder(const KvConfigArg& entry) {
  return entry.getType() == KvConfigArg::STRING_HOLDER;
}

}  // namespace

KvConfigEntries::KvConfigEntries(const char* section) : mySection(section) {}

size_t KvConfigEntries::sectionSize(KvConfig* config) const {
  KvConfigSection* section = config->findSection(mySection);
  if (section == nullptr) return 0;
  const std::list<KvConfigArg>* entries = section->getParams();
  return static_cast<size_t>(
      std::count_if(entries->begin(), entries->end(),
                    [](const KvConfigArg& entry) { return !isPlaceholder(entry); }));
}

void KvConfigEntries::rememberSince(KvConfig* config, size_t before) {
  KvConfigSection* section = config->findSection(mySection);
  if (section == nullptr) return;
  size_t index = 0;
  for (KvConfigArg& entry : *section->getParams()) {
    if (isPlaceholder(entry)) continue;
    if (index++ >= before) myEntries.push_back(&entry);
  }
}

void KvConfigEntries::removeAll(KvConfig* config) {
  KvConfigSection* section = config->findSection(mySection);
  if (section != nullptr) {
    section->getParams()->remove_if([this](const KvConfigArg& entry) {
      return std::find(myEntries.begin(), myEntries.end(), &entry) != myEntries.end();
    });
  }
  myEntries.clear();
  myStaged.clear();
}

namespace {

// An entry like `entry` that holds its value itself; false for entries
// without a value (separators, comments).
bool holdingItsValue(const KvConfigArg& entry, KvConfigArg* staged) {
  const char* name = entry.getName();
  const char* description = entry.getDescription();
  switch (entry.getType()) {
    case KvConfigArg::INT:
      *staged =
          KvConfigArg(name, entry.getInt(), description, entry.getMinInt(), entry.getMaxInt());
      break;
    case KvConfigArg::DOUBLE:
      *staged = KvConfigArg(name, entry.getDouble(), description, entry.getMinDouble(),
                            entry.getMaxDouble());
      break;
    case KvConfigArg::BOOL:
      *staged = KvConfigArg(name, entry.getBool(), description);
      break;
    default:
      return false;
  }
  staged->setConfigPriority(entry.getConfigPriority());
  staged->setDisplayHint(entry.getDisplayHint());
  staged->setIgnoreBounds(entry.getIgnoreBounds());
  return true;
}

}  // namespace

void KvConfigEntries::stageSince(KvConfig* config, size_t before, KvFunctor* storedCB) {
  const size_t first = myEntries.size();
  rememberSince(config, before);
  for (size_t i = first; i < myEntries.size(); ++i) {
    KvConfigArg* entry = myEntries[i];
    KvConfigArg staged;
    if (!holdingItsValue(*entry, &staged)) continue;
    myStaged.push_back({entry, *entry, staged, 0, false});
    staged.setStoredCB(storedCB);
    *entry = staged;
  }
}

namespace {

// A staged entry's value (an integer, a double or a flag) as a double, which
// holds each of them exactly.
double valueOf(const KvConfigArg& entry) {
  switch (entry.getType()) {
    case KvConfigArg::INT:
      return entry.getInt();
    case KvConfigArg::BOOL:
      return entry.getBool() ? 1 : 0;
    default:
      return entry.getDouble();
  }
}

// NaN, which no setter stores, may still be where a variable started.
bool sameValue(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

void KvConfigEntries::takeStagedEntries() {
  for (StagedEntry& staged : myStaged) {
    if (!staged.entry->isStoredInRun()) continue;
    staged.taken.setValue(*staged.entry);
    staged.seen = valueOf(staged.target);
    staged.pending = true;
  }
}

// A variable that changed since its value was taken was given a value by
// its owner's setter after the parse: that one stands.
void KvConfigEntries::applyTakenEntries() {
  for (StagedEntry& staged : myStaged) {
    if (!staged.pending) continue;
    if (sameValue(valueOf(staged.target), staged.seen)) staged.target.setValue(staged.taken);
    staged.pending = false;
  }
}
