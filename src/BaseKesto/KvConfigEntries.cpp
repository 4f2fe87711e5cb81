/*
 * Tracks the parameters added to one config section so they can be taken out again. sectionSize
 * counts the entries before an addition, rememberSince records pointers to the entries appended
 * after that count, and removeAll erases exactly the recorded entries and then forgets them.
 */
#include <algorithm>

#include "KvSettingsTable.h"
#include "Lumo/KvConfigSection.h"

KvConfigEntries::KvConfigEntries(const char* section) : mySection(section) {}

size_t KvConfigEntries::sectionSize(KvConfig* config) const {
  KvConfigSection* section = config->findSection(mySection);
  return section != nullptr ? section->getParams()->size() : 0;
}

void KvConfigEntries::rememberSince(KvConfig* config, size_t before) {
  KvConfigSection* section = config->findSection(mySection);
  if (section == nullptr) return;
  size_t index = 0;
  for (const KvConfigArg& entry : *section->getParams())
    if (index++ >= before) myEntries.push_back(&entry);
}

void KvConfigEntries::removeAll(KvConfig* config) {
  KvConfigSection* section = config->findSection(mySection);
  if (section == nullptr) return;
  // If the section is missing, the remembered pointers are kept.
  section->getParams()->remove_if([this](const KvConfigArg& entry) {
    return std::find(myEntries.begin(), myEntries.end(), &entry) != myEntries.end();
  });
  myEntries.clear();
}
