/*
 * Loads shared-library modules by file name and calls each one's optional init entry point with
 * two caller pointers. Handles are kept in a process-wide map keyed by file name, so a module is
 * loaded only once. Closing removes the map entry, calls the optional exit entry point, and
 * unloads the library only when that entry point exists.
 */
#include "Lumo/KvModuleLoader.h"

#include <dlfcn.h>

#include "Lumo/KvLog.h"

namespace {

typedef bool (*InitEntry)(void*, void*);
typedef bool (*ExitEntry)();

const char* const kInitEntryName = "lumoInitModule";
const char* const kExitEntryName = "lumoExitModule";

// The loader's last error, or a fallback when it gave none.
const char* loaderError() {
  const char* error = dlerror();
  return error != NULL ? error : "unknown error";
}

}  // namespace

std::map<std::string, void*>& KvModuleLoader::ourModMap() {
  // Never deleted, so the map stays valid for calls made during static destruction.
  static std::map<std::string, void*>* modules = new std::map<std::string, void*>;
  return *modules;
}

std::string KvModuleLoader::fileNameOf(const char* modName) {
  std::string name = modName != NULL ? modName : "";
  // "motor" becomes "motor.so"; any name already containing ".so", such as "motor.so.1", is kept,
  // and a null name becomes ".so".
  if (name.find(".so") == std::string::npos) name += ".so";
  return name;
}

int KvModuleLoader::load(const char* modName, void* first, void* second, bool quiet) {
  const std::string fileName = fileNameOf(modName);
  // A second load neither reopens the library nor calls its init again.
  if (ourModMap().count(fileName) != 0) return STATUS_ALREADY_LOADED;
  // Clears any earlier loader error so that loaderError reports this dlopen's failure.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here rather than at first call; RTLD_GLOBAL lets
  // modules loaded later resolve against this one.
  void* handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == NULL) {
    if (!quiet)
      KvLog::log(KvLog::Terse, "Failure to load module '%s': %s", fileName.c_str(), loaderError());
    return STATUS_FAILED_OPEN;
  }
  InitEntry init = reinterpret_cast<InitEntry>(dlsym(handle, kInitEntryName));
  // A module without an init entry point still counts as loaded.
  if (init == NULL) {
    if (!quiet) KvLog::log(KvLog::Terse, "No module initializer for %s.", modName);
  } else if (!init(first, second)) {
    if (!quiet) KvLog::log(KvLog::Terse, "Module '%s' failed its init sequence", fileName.c_str());
    // After a failed init the library is unloaded and not recorded, so a later load tries again.
    dlclose(handle);
    return STATUS_ENTRY_FAILED;
  }
  ourModMap()[fileName] = handle;
  return STATUS_SUCCESS;
}

int KvModuleLoader::reload(const char* modName, void* first, void* second, bool quiet) {
  // close's result is ignored: a module that was not loaded only logs "not found" and is then
  // loaded.
  close(modName, quiet);
  return load(modName, first, second, quiet);
}

int KvModuleLoader::close(const char* modName, bool quiet) {
  const std::string fileName = fileNameOf(modName);
  std::map<std::string, void*>::iterator it = ourModMap().find(fileName);
  if (it == ourModMap().end()) {
    // This message is logged even when quiet is set.
    KvLog::log(KvLog::Terse, "Module '%s' could not be found to be closed.", modName);
    return STATUS_NOT_FOUND;
  }
  void* handle = it->second;
  // The entry is erased before the exit call, so the module counts as closed even when its exit
  // fails.
  ourModMap().erase(it);
  ExitEntry exitEntry = reinterpret_cast<ExitEntry>(dlsym(handle, kExitEntryName));
  if (exitEntry == NULL) {
    // Without an exit entry point the module may still be in use: it stays mapped.
    if (!quiet)
      KvLog::log(KvLog::Verbose, "Failure to find module exit function for '%s'", fileName.c_str());
    return STATUS_SUCCESS;
  }
  int result = STATUS_SUCCESS;
  if (!exitEntry()) {
    if (!quiet) KvLog::log(KvLog::Terse, "Module '%s' failed its exit sequence", fileName.c_str());
    result = STATUS_ENTRY_FAILED;
  }
  dlclose(handle);
  return result;
}

void KvModuleLoader::closeAll() {
  // Each close erases one entry, so the loop ends once every module has been closed.
  while (!ourModMap().empty()) {
    // A copy: close erases the entry that holds the name.
    const std::string fileName = ourModMap().begin()->first;
    close(fileName.c_str(), false);
  }
}
