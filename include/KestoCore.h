#pragma once

// The navigation library's static class: its start-up, which points the
// robot library at the navigation install and adds the navigation default
// argument sources, and the names of the server's configuration files.
//
// Kesto.h is the users' umbrella header; the library's own sources include
// this one. Called from the main thread during start-up only.
class Kesto {
 public:
  Kesto() = delete;

  // Once, right after Lumo::init: the library directory from "KESTO", else
  // from the first line of "/etc/Kesto"; then "/etc/Kesto.args" and
  // "KESTOARGS" as default argument sources.
  static void init();

  // Relative to the library directory (the global configuration's base).
  static const char* getTypicalParamFileName() { return ourTypicalParamFileName; }
  static const char* getTypicalDefaultParamFileName() { return ourTypicalDefaultParamFileName; }

  static const char* ourTypicalParamFileName;
  static const char* ourTypicalDefaultParamFileName;
};
