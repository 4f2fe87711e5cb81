/*
 * Process-wide start-up, shut-down and exit for Lumo, kept in static members. init seeds the
 * random generator, sets up threads, signal handling, sockets and the base directory, registers
 * the built-in creators and then runs the init callbacks; shutdown stops and joins every thread
 * and runs uninit; exit runs the prioritised exit callbacks once, highest position first, and then
 * ends the process. The remaining functions keep registries of robots, parse-argument and
 * log-options callbacks, and laser and device-connection creators keyed by type name.
 * ourShuttingDownMutex guards the running, shutting-down and exiting flags, while
 * ourExitCallbacksMutex guards the exit-callback map. Each container is heap-allocated behind a
 * function-local static and never deleted, so it stays valid for code that runs during static
 * destruction.
 */
#include "Lumo/LumoCore.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "Lumo/KvArgumentParser.h"
#include "Lumo/KvCallbackPasses.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvDeviceConnectionCreatorHelper.h"
#include "Lumo/KvLaserCreatorHelper.h"
#include "Lumo/KvModuleLoader.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvSignalHandler.h"
#include "Lumo/KvSocket.h"
#include "Lumo/KvStringInfoGroup.h"
#include "Lumo/KvThread.h"
#include "Lumo/KvUtil.h"

std::atomic<bool> Lumo::ourInited(false);
std::atomic<bool> Lumo::ourRunning(false);
std::atomic<bool> Lumo::ourShuttingDown(false);
std::atomic<bool> Lumo::ourExiting(false);
std::atomic<KvLog::LogLevel> Lumo::ourExitCallbacksLogLevel(KvLog::Verbose);
KvLog::LogLevel Lumo::ourParseArgsLogLevel = KvLog::Verbose;
KvKeyHandler* Lumo::ourKeyHandler = NULL;
KvJoyHandler* Lumo::ourJoyHandler = NULL;
KvRobotJoyHandler* Lumo::ourRobotJoyHandler = NULL;
// When true, a handled signal exits the process through exit(0); when false, it stops the robots
// and calls shutdown.
std::atomic<bool> Lumo::ourSigHandleExitNotShutdown(true);
int Lumo::ourMaxNumLasers = 9;
int Lumo::ourExitCode = 0;
// Written only by beginExit under ourShuttingDownMutex, and read only after ourExiting is set, so
// exit can tell a nested call from the exiting thread apart from a call made by any other thread.
pthread_t Lumo::ourExitingThread;

namespace {

// Maps NULL to "" so map keys and %s log arguments never receive a null pointer.
const char* orEmpty(const char* text) {
  return text != NULL ? text : "";
}

// The mutex is heap-allocated and never freed, and it gets its log name before any caller can
// reach it.
KvMutex* makeMutex(const char* logName) {
  KvMutex* mutex = new KvMutex(true);
  mutex->setLogName(logName);
  return mutex;
}

void logBlankLines(int count) {
  for (int i = 0; i < count; ++i) KvLog::logString(KvLog::Terse, "");
}

// kind: "laser" or "deviceConnection", as the log lines name it.
template <class Creator>
void addCreator(const char* kind, std::map<std::string, Creator*>* creators, std::string* types,
                const char* type, Creator* creator) {
  // A NULL type is registered under the empty name.
  const std::string name = orEmpty(type);
  // Replacing an existing name leaves the types string alone, so each name appears in it once. For
  // example, adding "lms2xx" and then "urg" gives "lms2xx|urg", and adding "urg" again changes
  // only the stored creator.
  if (creators->count(name) != 0) {
    KvLog::log(KvLog::Normal,
               "Lumo::%sAddCreator: There is already a %s creator for %s, replacing it", kind, kind,
               name.c_str());
  } else {
    if (!types->empty()) *types += "|";
    *types += name;
  }
  (*creators)[name] = creator;
}

// Looks up a creator by exact name. On a miss it logs the prefix, the kind and the "|"-joined list
// of known types, then returns NULL.
template <class Creator>
Creator* findCreator(const char* kind, const std::map<std::string, Creator*>& creators,
                     const std::string& types, const char* type, const char* logPrefix) {
  typename std::map<std::string, Creator*>::const_iterator it = creators.find(orEmpty(type));
  if (it != creators.end()) return it->second;
  KvLog::log(KvLog::Normal, "%sCannot create a %s of type %s options are <%s>", orEmpty(logPrefix),
             kind, orEmpty(type), types.c_str());
  return NULL;
}

}  // namespace

// ---- The never-destroyed statics ----

KvMutex& Lumo::ourShuttingDownMutex() {
  // Named at creation: renaming it later would race with other threads' lock lines.
  static KvMutex* mutex = makeMutex("Lumo::ourShuttingDownMutex");
  return *mutex;
}

// Separate from ourShuttingDownMutex and non-recursive, so a holder must release it before calling
// anything that may lock it again, such as a callback.
std::mutex& Lumo::ourExitCallbacksMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Keyed by position. runExitCallbacks walks the map from the highest key down.
std::multimap<int, KvFunctor*>& Lumo::ourExitCallbacks() {
  static std::multimap<int, KvFunctor*>* callbacks = new std::multimap<int, KvFunctor*>;
  return *callbacks;
}

// Handed to remExitCallback so that a removal can coordinate with a callback that runExitCallback
// has marked as running.
KvCallbackPasses& Lumo::ourExitCallbackPasses() {
  static KvCallbackPasses* passes = new KvCallbackPasses("Lumo::remExitCallback");
  return *passes;
}

// parseArgs walks this map from the highest key down and stops at the first callback that returns
// false.
std::multimap<int, KvRetFunctor<bool>*>& Lumo::ourParseArgCBs() {
  static std::multimap<int, KvRetFunctor<bool>*>* callbacks =
      new std::multimap<int, KvRetFunctor<bool>*>;
  return *callbacks;
}

std::multimap<int, KvFunctor*>& Lumo::ourLogOptionsCBs() {
  static std::multimap<int, KvFunctor*>* callbacks = new std::multimap<int, KvFunctor*>;
  return *callbacks;
}

std::list<KvFunctor*>& Lumo::ourInitCBs() {
  static std::list<KvFunctor*>* callbacks = new std::list<KvFunctor*>;
  return *callbacks;
}

std::list<KvFunctor*>& Lumo::ourUninitCBs() {
  static std::list<KvFunctor*>* callbacks = new std::list<KvFunctor*>;
  return *callbacks;
}

std::string& Lumo::ourDirectory() {
  static std::string* directory = new std::string;
  return *directory;
}

KvConfig& Lumo::ourConfig() {
  static KvConfig* config = new KvConfig;
  return *config;
}

KvStringInfoGroup& Lumo::ourInfoGroup() {
  static KvStringInfoGroup* group = new KvStringInfoGroup;
  return *group;
}

std::list<KvRobot*>& Lumo::ourRobots() {
  static std::list<KvRobot*>* robots = new std::list<KvRobot*>;
  return *robots;
}

// Registered with KvSignalHandler by chooseSignalHandling, and only when the method is not
// SIGHANDLE_NONE.
KvGlobalFunctor1<int>& Lumo::ourSignalHandlerCB() {
  static KvGlobalFunctor1<int>* functor = new KvGlobalFunctor1<int>(&Lumo::signalHandlerCB);
  return *functor;
}

std::map<std::string, Lumo::LaserCreator*>& Lumo::ourLaserCreatorMap() {
  static std::map<std::string, LaserCreator*>* creators = new std::map<std::string, LaserCreator*>;
  return *creators;
}

std::string& Lumo::ourLaserTypes() {
  static std::string* types = new std::string;
  return *types;
}

std::map<std::string, Lumo::DeviceConnectionCreator*>& Lumo::ourDeviceConnectionCreatorMap() {
  static std::map<std::string, DeviceConnectionCreator*>* creators =
      new std::map<std::string, DeviceConnectionCreator*>;
  return *creators;
}

std::string& Lumo::ourDeviceConnectionTypes() {
  static std::string* types = new std::string;
  return *types;
}

// ---- Start-up and shut-down ----

void Lumo::init(SigHandleMethod method, bool initSockets, bool sigHandleExitNotShutdown) {
  // The mutex gets its log name when it is first used.
  ourShuttingDownMutex();
  // A repeated call returns here, so signal handling, creators and init callbacks are set up only
  // once.
  if (ourInited) return;
  ourRunning = true;
  // Seeds the drand48 family of generators from the current time.
  srand48(time(NULL));
  KvThread::init();
  chooseSignalHandling(methodFromEnvironment(method));
  if (initSockets) KvSocket::init();
  // The directory is searched for only if setDirectory was not called before init.
  if (ourDirectory().empty()) findDirectory();
  ourSigHandleExitNotShutdown = sigHandleExitNotShutdown;
  // The built-in creators are registered before the init callbacks run, so a callback can add more
  // creators or replace these by name.
  registerCreators();
  // Set before the callbacks run, so a callback that calls init again returns at once.
  ourInited = true;
  invokeAll(ourInitCBs());
  KvArgumentParser::registerArgumentFile("/etc/Lumo.args");
  KvArgumentParser::registerArgumentEnvVar("LUMOARGS");
}

// The environment value must match exactly: "THREAD" selects SIGHANDLE_THREAD, while "thread" or
// any other unknown value is logged and then ignored, keeping the method passed in.
Lumo::SigHandleMethod Lumo::methodFromEnvironment(SigHandleMethod method) {
  const char* value = getenv("LUMO_SIGHANDLE_METHOD");
  if (value == NULL) return method;
  KvLog::log(KvLog::Terse,
             "Overriding signal handler method with %s from LUMO_SIGHANDLE_METHOD environment "
             "variable.",
             value);
  if (strcmp(value, "NONE") == 0) return SIGHANDLE_NONE;
  if (strcmp(value, "SINGLE") == 0) return SIGHANDLE_SINGLE;
  if (strcmp(value, "THREAD") == 0) return SIGHANDLE_THREAD;
  return method;
}

// SIGPIPE is ignored in every method and never handled: a write to a closed
// pipe or socket reports EPIPE instead of ending the process. It stays in the
// block set, so the single method ignores it and the signal thread never
// waits for it.
void Lumo::chooseSignalHandling(SigHandleMethod method) {
  signal(SIGPIPE, SIG_IGN);
  // With SIGHANDLE_NONE, ignoring SIGPIPE is the only change made to signals.
  if (method == SIGHANDLE_NONE) return;
  KvSignalHandler::addHandler(&ourSignalHandlerCB(), KvListPos::LAST);
  KvSignalHandler::blockCommon();
  // Only SIGHUP, SIGINT, SIGQUIT and SIGTERM reach signalHandlerCB.
  for (int handled : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) KvSignalHandler::handle(handled);
  if (method == SIGHANDLE_SINGLE) {
    KvSignalHandler::createHandlerNonThreaded();
  } else {
    // In the threaded method, the common set is blocked in the calling thread as well before the
    // handler thread is created.
    KvSignalHandler::blockCommonThisThread();
    KvSignalHandler::createHandlerThreaded();
  }
}

void Lumo::findDirectory() {
  const char* fromEnvironment = getenv("LUMO");
  // The LUMO environment variable takes precedence over the contents of /etc/Lumo. When neither
  // gives a value, the directory stays empty and only a note is logged.
  if (fromEnvironment != NULL) {
    setDirectory(fromEnvironment);
    return;
  }
  char fromFile[1024];
  if (KvUtil::getStringFromFile("/etc/Lumo", fromFile, sizeof fromFile) && fromFile[0] != '\0') {
    setDirectory(fromFile);
    return;
  }
  KvLog::log(KvLog::Terse, "NonCritical Error: LUMO could not find where it is located.");
}

void Lumo::registerCreators() {
  laserAddCreator("lms2xx", &KvLaserCreatorHelper::ourLMS2xxCB);
  laserAddCreator("urg", &KvLaserCreatorHelper::ourUrgCB);
  deviceConnectionAddCreator("serial", &KvDeviceConnectionCreatorHelper::ourSerialCB);
  deviceConnectionAddCreator("tcp", &KvDeviceConnectionCreatorHelper::ourTcpCB);
}

// The uninit callbacks run before modules are closed and sockets are shut down, so they can still
// use both.
void Lumo::uninit() {
  invokeAll(ourUninitCBs());
  KvModuleLoader::closeAll();
  KvSocket::shutdown();
}

void Lumo::invokeAll(const std::list<KvFunctor*>& functors) {
  for (KvFunctor* functor : functors) functor->invoke();
}

// Any position other than FIRST appends to the list.
void Lumo::addToList(std::list<KvFunctor*>* functors, KvFunctor* functor, KvListPos::Pos position) {
  if (position == KvListPos::FIRST)
    functors->push_front(functor);
  else
    functors->push_back(functor);
}

void Lumo::addInitCallBack(KvFunctor* functor, KvListPos::Pos position) {
  addToList(&ourInitCBs(), functor, position);
}

void Lumo::addUninitCallBack(KvFunctor* functor, KvListPos::Pos position) {
  addToList(&ourUninitCBs(), functor, position);
}

void Lumo::shutdown() {
  {
    // ourRunning is cleared on every call, but only the first caller gets past the flag test to
    // stop threads and uninit.
    std::lock_guard<KvMutex> lock(ourShuttingDownMutex());
    ourRunning = false;
    if (ourShuttingDown) return;
    ourShuttingDown = true;
  }
  // Every thread is stopped and joined before the uninit callbacks run, so those callbacks do not
  // race with thread work.
  KvThread::stopAll();
  KvThread::joinAll();
  uninit();
}

// ---- Exit ----

// True for the first caller, who goes on to run the callbacks.
bool Lumo::beginExit(int exitCode) {
  std::lock_guard<KvMutex> lock(ourShuttingDownMutex());
  ourRunning = false;
  if (ourExiting) return false;
  ourExiting = true;
  ourExitCode = exitCode;
  ourExitingThread = pthread_self();
  return true;
}

// A second C library exit beside the first would be undefined; _exit is not.
void Lumo::endWithFirstExitCode() {
  // _exit skips stdio flushing, so buffered output is written here first.
  fflush(NULL);
  _exit(ourExitCode);
}

void Lumo::exit(int exitCode) {
  // When another thread is already exiting, this thread ends the process at once with the first
  // exit code; a nested call from the exiting thread returns to its caller instead.
  if (!beginExit(exitCode)) {
    // The exiting thread itself (a callback) must be let finish the callbacks.
    if (!pthread_equal(ourExitingThread, pthread_self())) endWithFirstExitCode();
    return;
  }
  // ::exit names the C library function, not this member, so the call does not recurse.
  runExitCallbacks();
  ::exit(exitCode);
}

// The list is walked from a copy, without the lock, so that other threads
// may remove callbacks meanwhile; it only shrinks, as adding is refused by
// now.
void Lumo::runExitCallbacks() {
  const KvLog::LogLevel level = ourExitCallbacksLogLevel;
  KvLog::log(level, "Lumo::exit: Starting exit callbacks");
  std::vector<std::pair<int, KvFunctor*>> highestFirst;
  {
    std::lock_guard<std::mutex> hold(ourExitCallbacksMutex());
    // Copies the map in reverse order, so the highest position runs first and, among equal
    // positions, the one added last runs first. For example, adds at 10, 50 (A) and 50 (B) run as
    // B, A, 10.
    highestFirst.assign(ourExitCallbacks().rbegin(), ourExitCallbacks().rend());
  }
  for (const auto& entry : highestFirst) runExitCallback(entry.first, entry.second, level);
  KvLog::log(level, "Lumo::exit: Finished exit callbacks");
}

// Only while still listed, and marked as running for the removals. The name
// is copied while it is listed: the callback may remove and destroy itself.
void Lumo::runExitCallback(int position, KvFunctor* functor, KvLog::LogLevel level) {
  std::unique_lock<std::mutex> hold(ourExitCallbacksMutex());
  const std::multimap<int, KvFunctor*>& callbacks = ourExitCallbacks();
  // A callback removed after the copy was taken is skipped.
  if (std::none_of(callbacks.begin(), callbacks.end(),
                   [functor](const auto& entry) { return entry.second == functor; }))
    return;
  // The invocation mark lasts until this function returns, so it covers the call made after the
  // lock is released.
  KvCallbackPasses::Invocation invoking(&callbacks, functor);
  const std::string name = functor->getName();
  // Released before invoking, because a callback that calls addExitCallback or remExitCallback
  // would otherwise deadlock on this non-recursive mutex.
  hold.unlock();
  KvLog::log(level, "Lumo::exit: Calling callback at position %d with name '%s'", position,
             name.c_str());
  functor->invoke();
  KvLog::log(level, "Lumo::exit: Called callback at position %d with name '%s'", position,
             name.c_str());
}

// Cancels threads instead of stopping and joining them, and skips the exit callbacks entirely;
// only uninit runs before the process ends.
void Lumo::exitAfterCancel(int exitCode) {
  {
    std::lock_guard<KvMutex> lock(ourShuttingDownMutex());
    ourRunning = false;
  }
  KvThread::cancelAll();
  uninit();
  ::exit(exitCode);
}

// ourExiting is tested under the lock, so an add either comes before the
// exit's copy of the list or is refused.
void Lumo::addExitCallback(KvFunctor* functor, int position) {
  std::unique_lock<std::mutex> hold(ourExitCallbacksMutex());
  if (ourExiting) {
    // The lock is released before logging, and the refused functor is not stored.
    hold.unlock();
    KvLog::log(KvLog::Normal,
               "Lumo::addExitCallback: Could not add exit callback '%s' since in the middle of "
               "exiting",
               functor->getName());
    return;
  }
  // A multimap inserts after the entries of equal key.
  ourExitCallbacks().insert(std::make_pair(position, functor));
  hold.unlock();
  KvLog::log(ourExitCallbacksLogLevel,
             "Lumo::addExitCallback: Adding callback at position %d with name '%s'", position,
             functor->getName());
}

bool Lumo::remExitCallback(KvFunctor* functor) {
  std::unique_lock<std::mutex> hold(ourExitCallbacksMutex());
  std::multimap<int, KvFunctor*>* callbacks = &ourExitCallbacks();
  // The erase loop removes every entry for this functor, including duplicates added at several
  // positions; erase returns the next iterator, so the walk stays valid.
  return ourExitCallbackPasses().remove(&hold, callbacks, functor, [callbacks, functor] {
    for (auto it = callbacks->begin(); it != callbacks->end();) {
      if (it->second == functor)
        it = callbacks->erase(it);
      else
        ++it;
    }
  });
}

void Lumo::setExitCallbacksLogLevel(KvLog::LogLevel level) {
  ourExitCallbacksLogLevel = level;
}

void Lumo::signalHandlerCB(int signal) {
  // Here exit(0) is Lumo::exit. In another thread that is already exiting, it ends the process and
  // does not return.
  if (ourSigHandleExitNotShutdown) {
    KvLog::log(KvLog::Normal, "Lumo: Received signal '%s'. Exiting.",
               KvSignalHandler::getSignalName(signal));
    exit(0);
    // Only the exiting thread itself gets here (a signal in the single method).
    endWithFirstExitCode();
  }
  // A signal that arrives after shutdown has begun, or before init, is ignored.
  if (!ourRunning) return;
  KvLog::log(KvLog::Normal, "Lumo: Received signal '%s'. Shutting down.",
             KvSignalHandler::getSignalName(signal));
  // SIGQUIT goes to shutdown without stopping the robots first.
  if (signal == SIGHUP || signal == SIGINT || signal == SIGTERM) {
    for (KvRobot* robot : ourRobots()) robot->stopRunning(true);
  }
  shutdown();
}

// ---- Robots, handlers, configuration ----

void Lumo::addRobot(KvRobot* robot) {
  // Duplicate entries are not checked for. delRobot removes every entry equal to the pointer.
  ourRobots().push_back(robot);
}

void Lumo::delRobot(KvRobot* robot) {
  ourRobots().remove(robot);
}

// Returns the first robot with an exactly matching name, or NULL for a NULL name or when nothing
// matches.
KvRobot* Lumo::findRobot(const char* name) {
  if (name == NULL) return NULL;
  for (KvRobot* robot : ourRobots()) {
    if (strcmp(robot->getName(), name) == 0) return robot;
  }
  return NULL;
}

// Points at the live list rather than a copy, so later calls to addRobot and delRobot change what
// the caller sees.
std::list<KvRobot*>* Lumo::getRobotList() {
  return &ourRobots();
}

void Lumo::setDirectory(const char* directory) {
  if (directory == NULL) return;
  std::string& stored = ourDirectory();
  // The stored copy is what the config receives, so the config's base directory and getDirectory
  // stay identical.
  stored = directory;
  KvUtil::ensureTrailingSlash(stored);
  ourConfig().setBaseDirectory(stored.c_str());
}

const char* Lumo::getDirectory() {
  return ourDirectory().c_str();
}

void Lumo::setKeyHandler(KvKeyHandler* keyHandler) {
  ourKeyHandler = keyHandler;
}

KvKeyHandler* Lumo::getKeyHandler() {
  return ourKeyHandler;
}

void Lumo::setJoyHandler(KvJoyHandler* joyHandler) {
  ourJoyHandler = joyHandler;
}

KvJoyHandler* Lumo::getJoyHandler() {
  return ourJoyHandler;
}

void Lumo::setRobotJoyHandler(KvRobotJoyHandler* robotJoyHandler) {
  ourRobotJoyHandler = robotJoyHandler;
}

KvRobotJoyHandler* Lumo::getRobotJoyHandler() {
  return ourRobotJoyHandler;
}

KvConfig* Lumo::getConfig() {
  return &ourConfig();
}

KvStringInfoGroup* Lumo::getInfoGroup() {
  return &ourInfoGroup();
}

int Lumo::getMaxNumLasers() {
  return ourMaxNumLasers;
}

void Lumo::setMaxNumLasers(int maxNumLasers) {
  ourMaxNumLasers = maxNumLasers;
}

bool Lumo::getRunning() {
  return ourRunning;
}

// ---- Arguments and usage ----

bool Lumo::parseArgs() {
  KvLog::log(ourParseArgsLogLevel, "Lumo: Parsing arguments");
  std::multimap<int, KvRetFunctor<bool>*>& callbacks = ourParseArgCBs();
  for (std::multimap<int, KvRetFunctor<bool>*>::reverse_iterator it = callbacks.rbegin();
       it != callbacks.rend(); ++it) {
    const char* name = it->second->getName();
    // Callbacks with an empty name are logged by position only.
    if (name[0] != '\0')
      KvLog::log(ourParseArgsLogLevel, "Lumo: Calling parse arg functor '%s' (%d)", name,
                 it->first);
    else
      KvLog::log(ourParseArgsLogLevel, "Lumo: Calling unnamed parse arg functor (%d)", it->first);
    // Stops at the first callback that returns false, so callbacks at lower positions are not run.
    if (!it->second->invokeR()) return false;
  }
  return true;
}

void Lumo::logOptions() {
  // Two blank lines are logged before the first callback, two after each callback and two more at
  // the end.
  logBlankLines(2);
  std::multimap<int, KvFunctor*>& callbacks = ourLogOptionsCBs();
  for (std::multimap<int, KvFunctor*>::reverse_iterator it = callbacks.rbegin();
       it != callbacks.rend(); ++it) {
    it->second->invoke();
    logBlankLines(2);
  }
  logBlankLines(2);
}

void Lumo::addParseArgsCB(KvRetFunctor<bool>* functor, int position) {
  // Insertion is not refused at any stage, and equal positions are kept in insertion order.
  ourParseArgCBs().insert(std::make_pair(position, functor));
}

void Lumo::setParseArgLogLevel(KvLog::LogLevel level) {
  ourParseArgsLogLevel = level;
}

void Lumo::addLogOptionsCB(KvFunctor* functor, int position) {
  ourLogOptionsCBs().insert(std::make_pair(position, functor));
}

// ---- Creators ----

bool Lumo::laserAddCreator(const char* laserType, LaserCreator* creator) {
  addCreator("laser", &ourLaserCreatorMap(), &ourLaserTypes(), laserType, creator);
  // Always returns true, even when an existing creator is replaced.
  return true;
}

const char* Lumo::getLaserTypes() {
  return ourLaserTypes().c_str();
}

KvLaser* Lumo::laserCreate(const char* laserType, int laserNumber, const char* logPrefix) {
  LaserCreator* creator =
      findCreator("laser", ourLaserCreatorMap(), ourLaserTypes(), laserType, logPrefix);
  // Returns NULL for an unknown type without invoking any creator.
  return creator != NULL ? creator->invokeR(laserNumber, logPrefix) : NULL;
}

bool Lumo::deviceConnectionAddCreator(const char* deviceConnectionType,
                                      DeviceConnectionCreator* creator) {
  addCreator("deviceConnection", &ourDeviceConnectionCreatorMap(), &ourDeviceConnectionTypes(),
             deviceConnectionType, creator);
  return true;
}

const char* Lumo::getDeviceConnectionTypes() {
  return ourDeviceConnectionTypes().c_str();
}

KvDeviceConnection* Lumo::deviceConnectionCreate(const char* deviceConnectionType, const char* port,
                                                 const char* defaultInfo, const char* logPrefix) {
  DeviceConnectionCreator* creator =
      findCreator("deviceConnection", ourDeviceConnectionCreatorMap(), ourDeviceConnectionTypes(),
                  deviceConnectionType, logPrefix);
  // Returns NULL for an unknown type; otherwise the creator receives the port, the default info
  // and the log prefix.
  return creator != NULL ? creator->invokeR(port, defaultInfo, logPrefix) : NULL;
}
