#pragma once

#include <list>
#include <string>

#include "Lumo/KvConfigArg.h"

class KvArgumentBuilder;

// One named group of configuration parameters, held by value in the order
// added, with a comment and flag words. The empty name is the unnamed
// section, whose parameters come before the first section line of a file.
// Not locked: it belongs to its configuration store.
class KvConfigSection {
 public:
  explicit KvConfigSection(const char* name = nullptr, const char* comment = nullptr);
  KvConfigSection(const KvConfigSection& other);
  KvConfigSection& operator=(const KvConfigSection& other);
  virtual ~KvConfigSection();

  const char* getName() const { return myName.c_str(); }
  const char* getComment() const { return myComment.c_str(); }
  // The flag words as added ('|' between them), blanks once one was removed.
  const char* getFlags() const;
  std::list<KvConfigArg>* getParams() { return &myParams; }
  const std::list<KvConfigArg>* getParams() const { return &myParams; }
  void setComment(const char* comment);

  // The last parameter of that name, case ignored; string holders are not found.
  KvConfigArg* findParam(const char* paramName);
  // Removes every string holder of that name, case ignored; true when one went.
  bool remStringHolder(const char* paramName);

  // Flag words compare exactly.
  bool hasFlag(const char* flag) const;
  // Splits flags at blanks and '|' and appends each word not yet there.
  bool addFlags(const char* flags, bool quiet = false);
  bool remFlag(const char* flag);

 protected:
  std::string myName;
  std::string myComment;
  KvArgumentBuilder* myFlags;  // owned
  std::list<KvConfigArg> myParams;
};
