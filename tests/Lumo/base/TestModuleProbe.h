#pragma once

#include <string>
#include <vector>

// What the loader tests hand to the test module as its first init value, and
// what the module records in it.
struct TestModuleProbe {
  bool initResult = true;  // returned by lumoInitModule
  bool exitResult = true;  // returned by lumoExitModule
  int inits = 0;
  int exits = 0;
  void* second = nullptr;  // the second init value as the module received it
  std::string name;
  std::vector<std::string>* closed = nullptr;  // name is appended on exit
};
