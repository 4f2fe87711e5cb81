/*
 * Base for resolvers: keeps a name and description and returns them as C strings owned by the
 * object.
 */
#include "Lumo/KvResolver.h"

KvResolver::KvResolver(const char* name, const char* description)
    : myName(name), myDescription(description) {}

KvResolver::~KvResolver() {}

const char* KvResolver::getName() const {
  return myName.c_str();
}

const char* KvResolver::getDescription() const {
  return myDescription.c_str();
}
