/*
 * Keeps one configuration section: a name, a comment, a list of parameters and a set of flags held
 * as '|'-separated words in a KvArgumentBuilder the section owns on the heap. Copy construction
 * and assignment each build a new quiet builder from the other section's joined flag string, and
 * the destructor deletes the builder. addFlags splits its input on '|' and appends only the words
 * that hasFlag does not find exactly, and remFlag drops every exact match. Parameter lookup
 * compares names case-insensitively and skips string holders, while remStringHolder removes only
 * string holders.
 */
#include "Lumo/KvConfigSection.h"

#include <cstring>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvUtil.h"

namespace {

constexpr size_t kFlagCapacity = 512;

// Turns null into an empty string, so the stored name and comment are never null even when callers
// pass null.
const char* orEmpty(const char* text) {
  return text != nullptr ? text : "";
}

// A quiet flags builder holding a copy of another section's flag string.
KvArgumentBuilder* copyFlags(const char* flags) {
  KvArgumentBuilder* builder = new KvArgumentBuilder(kFlagCapacity, '|');
  builder->setQuiet(true);
  builder->Add(flags);
  return builder;
}

}  // namespace

KvConfigSection::KvConfigSection(const char* name, const char* comment)
    : myName(orEmpty(name)),
      myComment(orEmpty(comment)),
      myFlags(new KvArgumentBuilder(kFlagCapacity, '|')) {}

KvConfigSection::KvConfigSection(const KvConfigSection& other)
    : myName(other.myName),
      myComment(other.myComment),
      myFlags(copyFlags(other.getFlags())),
      myParams(other.myParams) {}

KvConfigSection& KvConfigSection::operator=(const KvConfigSection& other) {
  if (this == &other) return *this;
  myName = other.myName;
  myComment = other.myComment;
  // The new builder is made before the old one is deleted, so an allocation that throws leaves
  // this section's flags as they were.
  KvArgumentBuilder* flags = copyFlags(other.getFlags());
  delete myFlags;
  myFlags = flags;
  myParams = other.myParams;
  return *this;
}

KvConfigSection::~KvConfigSection() {
  delete myFlags;
}

const char* KvConfigSection::getFlags() const {
  return myFlags->getJoinedString();
}

void KvConfigSection::setComment(const char* comment) {
  myComment = orEmpty(comment);
}

// Scans the whole list without stopping, so when several parameters match, the last one is
// returned; null when none match.
KvConfigArg* KvConfigSection::findParam(const char* paramName) {
  KvConfigArg* found = nullptr;
  for (KvConfigArg& param : myParams) {
    if (param.getType() != KvConfigArg::STRING_HOLDER &&
        KvUtil::strcasecmp(param.getName(), paramName) == 0) {
      found = &param;
    }
  }
  return found;
}

bool KvConfigSection::remStringHolder(const char* paramName) {
  if (paramName == nullptr || paramName[0] == '\0') return false;
  const size_t before = myParams.size();
  myParams.remove_if([paramName](const KvConfigArg& param) {
    return param.getType() == KvConfigArg::STRING_HOLDER &&
           KvUtil::strcasecmp(param.getName(), paramName) == 0;
  });
  return myParams.size() != before;
}

bool KvConfigSection::hasFlag(const char* flag) const {
  for (size_t i = 0; i < myFlags->getArgc(); ++i) {
    if (strcmp(myFlags->getArg(i), flag) == 0) return true;
  }
  return false;
}

bool KvConfigSection::addFlags(const char* flags, bool quiet) {
  if (myFlags == nullptr) return false;
  myFlags->setQuiet(quiet);
  KvArgumentBuilder words(kFlagCapacity, '|');
  words.setQuiet(quiet);
  words.Add(orEmpty(flags));
  for (size_t i = 0; i < words.getArgc(); ++i) {
    if (!hasFlag(words.getArg(i))) myFlags->addWhole(words.getArg(i));
  }
  return true;
}

bool KvConfigSection::remFlag(const char* flag) {
  // Walks from the end so removing index i never shifts an index still to be visited; for flags
  // a|b|a, removing "a" drops index 2, then index 0.
  for (size_t i = myFlags->getArgc(); i-- > 0;) {
    if (strcmp(myFlags->getArg(i), flag) == 0) myFlags->removeArg(i, true);
  }
  return true;
}
