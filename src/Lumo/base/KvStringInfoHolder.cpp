/*
 * Holds a named text source with a maximum length and a two-argument functor that fills a char
 * buffer. It also supplies wrappers that turn an int, double, bool or string returned by a functor
 * into text in such a buffer. Each wrapper calls its functor once and formats the value with the
 * caller's format through one shared helper, so all four cut and terminate the text the same way.
 */
#include "Lumo/KvStringInfoHolder.h"

#include <cstdio>

#include "Lumo/KvUtil.h"

KvStringInfoHolder::KvStringInfoHolder(const char* name, unsigned short maxLength,
                                       KvFunctor2<char*, unsigned short>* functor)
    : myName(name), myMaxLength(maxLength), myFunctor(functor) {}

KvStringInfoHolder::~KvStringInfoHolder() = default;

namespace {

// Consumers expect at most bufferLength - 2 characters; a length of 0 (also
// the producer's stored arguments: no buffer) has no room for a terminator.
template <typename Value>
void writeFormatted(char* buffer, unsigned short bufferLength, const char* format, Value value) {
  if (bufferLength == 0) return;
  // Example: with bufferLength 8, snprintf writes up to 6 characters and its terminator at index
  // 6, and index 7 is then forced to a terminator as well.
  snprintf(buffer, bufferLength - 1, format, value);
  buffer[bufferLength - 1] = '\0';
}

}  // namespace

void KvStringInfoHolderFunctions::intWrapper(char* buffer, unsigned short bufferLength,
                                             KvRetFunctor<int>* functor, const char* format) {
  writeFormatted(buffer, bufferLength, format, functor->invokeR());
}

void KvStringInfoHolderFunctions::doubleWrapper(char* buffer, unsigned short bufferLength,
                                                KvRetFunctor<double>* functor, const char* format) {
  writeFormatted(buffer, bufferLength, format, functor->invokeR());
}

void KvStringInfoHolderFunctions::boolWrapper(char* buffer, unsigned short bufferLength,
                                              KvRetFunctor<bool>* functor, const char* format) {
  // The bool becomes the text "true" or "false" before formatting, so the format given to this
  // wrapper needs a string conversion such as %s, not %d.
  writeFormatted(buffer, bufferLength, format, KvUtil::convertBool(functor->invokeR()));
}

void KvStringInfoHolderFunctions::stringWrapper(char* buffer, unsigned short bufferLength,
                                                KvRetFunctor<const char*>* functor,
                                                const char* format) {
  writeFormatted(buffer, bufferLength, format, functor->invokeR());
}
