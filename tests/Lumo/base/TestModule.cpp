// A plug-in module for the loader tests. Built twice: with both entry points,
// and (KV_TEST_MODULE_BARE) with none.
#ifndef KV_TEST_MODULE_BARE

#include "TestModuleProbe.h"

namespace {

TestModuleProbe* ourProbe = nullptr;

}  // namespace

extern "C" bool lumoInitModule(void* first, void* second) {
  ourProbe = static_cast<TestModuleProbe*>(first);
  ++ourProbe->inits;
  ourProbe->second = second;
  return ourProbe->initResult;
}

extern "C" bool lumoExitModule() {
  ++ourProbe->exits;
  if (ourProbe->closed != nullptr) ourProbe->closed->push_back(ourProbe->name);
  return ourProbe->exitResult;
}

#endif
