#pragma once

#include <map>
#include <string>

// Loads plug-in modules: shared objects opened by name at run time with all
// symbols bound at once and made global. A module may export
//   extern "C" bool lumoInitModule(void* first, void* second);
//   extern "C" bool lumoExitModule();
// The loader calls the first on load with the two values given to load (their
// meaning is agreed between the module and its loader) and the second on close.
// A name without ".so" anywhere in it gets ".so" appended; a name without a
// slash is searched on the system's library path.
//
// Not locked: modules are loaded and closed from the main thread, at start-up
// and in Lumo::uninit.
class KvModuleLoader {
 public:
  // Results of load and close.
  enum Status {
    STATUS_SUCCESS = 0,
    STATUS_ALREADY_LOADED = 1,  // load
    STATUS_FAILED_OPEN = 2,     // load
    STATUS_ENTRY_FAILED = 4,  // the init entry point returned false (load), or the exit one (close)
    STATUS_NOT_FOUND = 6      // close of a name that is not loaded
  };

  // quiet silences every line but close's "could not be found".
  static int load(const char* modName, void* first, void* second, bool quiet);
  static int reload(const char* modName, void* first, void* second, bool quiet);
  static int close(const char* modName, bool quiet);
  // Closes every loaded module, in the order of their file names.
  static void closeAll();

 protected:
  // File name (with ".so") -> the loader's handle. Never destroyed, so a late
  // uninit during the process's exit still finds it.
  static std::map<std::string, void*>& ourModMap();

 private:
  static std::string fileNameOf(const char* modName);
};
