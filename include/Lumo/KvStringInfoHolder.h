#pragma once

#include <string>

#include "Lumo/KvFunctor.h"

// One status string as a consumer keeps it: the name (copied), the most
// characters its buffer may take, and its producer (not owned), which writes
// the current text into a buffer of that length.
class KvStringInfoHolder {
 public:
  KvStringInfoHolder(const char* name, unsigned short maxLength,
                     KvFunctor2<char*, unsigned short>* functor);
  virtual ~KvStringInfoHolder();

  const char* getName() const { return myName.c_str(); }
  unsigned short getMaxLength() const { return myMaxLength; }
  KvFunctor2<char*, unsigned short>* getFunctor() const { return myFunctor; }

 protected:
  std::string myName;
  unsigned short myMaxLength;
  KvFunctor2<char*, unsigned short>* myFunctor;
};

// The producers behind KvStringInfoGroup's typed adds: each formats the
// functor's value printf-style into the buffer, at most bufferLength - 2
// characters, and terminates it at index bufferLength - 1. A length of 0
// writes nothing.
class KvStringInfoHolderFunctions {
 public:
  KvStringInfoHolderFunctions() = delete;

  static void intWrapper(char* buffer, unsigned short bufferLength, KvRetFunctor<int>* functor,
                         const char* format);
  static void doubleWrapper(char* buffer, unsigned short bufferLength,
                            KvRetFunctor<double>* functor, const char* format);
  // The format takes the text "true" or "false", e.g. "%s".
  static void boolWrapper(char* buffer, unsigned short bufferLength, KvRetFunctor<bool>* functor,
                          const char* format);
  static void stringWrapper(char* buffer, unsigned short bufferLength,
                            KvRetFunctor<const char*>* functor, const char* format);
};
