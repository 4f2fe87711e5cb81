#pragma once

#include <pthread.h>

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvLog.h"

class KvCallbackPasses;
class KvConfig;
class KvDeviceConnection;
class KvJoyHandler;
class KvKeyHandler;
class KvLaser;
class KvMutex;
class KvRobot;
class KvRobotJoyHandler;
class KvStringInfoGroup;

// The robot library's static class: start-up once per process (signal
// handling, the library directory, the laser and connection creators, the
// default argument sources), the process-wide configuration and status
// strings, the robots and input handlers, the components' argument and usage
// callbacks, and the end of the process through exit, which runs the exit
// callbacks once, highest position first and equal positions last-added first.
//
// Lumo/Lumo.h is the users' umbrella header; the library's own sources
// include this one.
//
// Thread rules: exit, shutdown, exitAfterCancel, the exit-callback operations
// and getRunning may be called from any thread. ourShuttingDownMutex guards
// the test-and-set of the four flags (which are atomic for the readers);
// ourExitCallbacksMutex guards the exit callbacks and is never held while
// one runs: the exiting thread runs them one by one, each only while it is
// still listed, so any thread may remove one meanwhile (see
// remExitCallback). Everything else is filled in the main thread at
// start-up and not locked. No static here is ever destroyed, so threads that
// still run while the process exits may use them.
class Lumo {
 public:
  enum SigHandleMethod { SIGHANDLE_SINGLE = 0, SIGHANDLE_THREAD = 1, SIGHANDLE_NONE = 2 };

  typedef KvRetFunctor2<KvLaser*, int, const char*> LaserCreator;
  typedef KvRetFunctor3<KvDeviceConnection*, const char*, const char*, const char*>
      DeviceConnectionCreator;

  Lumo() = delete;

  // Once per process; later calls do nothing.
  static void init(SigHandleMethod method, bool initSockets, bool sigHandleExitNotShutdown);
  static void uninit();
  // FIRST puts it at the front, any other value at the back.
  static void addInitCallBack(KvFunctor* functor, KvListPos::Pos position);
  static void addUninitCallBack(KvFunctor* functor, KvListPos::Pos position);
  // Stops every registered thread, joins the joinable ones, then uninit; once.
  static void shutdown();
  // Runs the exit callbacks and ends the process with exitCode. A call from
  // the thread that is already exiting (a callback) returns at once; a call
  // from any other thread ends the process with the first call's code.
  static void exit(int exitCode);
  // Cancels every registered thread, uninit, ends the process; no callbacks.
  static void exitAfterCancel(int exitCode);
  // Refused, with a log line, once the process is exiting.
  static void addExitCallback(KvFunctor* functor, int position);
  // Removes every entry of functor, also while the process exits. True: the
  // functor runs on no other thread and is never invoked again, so the
  // caller may destroy it; while the exiting thread runs it, this waits for
  // its end (never when called from the exiting thread: a callback may
  // remove itself or others), so the caller must not hold a lock the
  // callback takes, and the callback must not wait (join, condition, lock)
  // for this thread. False, with a log line, where it cannot wait: the
  // callback waits in a removal, maybe through others, for this thread; it
  // stays listed and the caller keeps it, unless the line says another
  // thread's removal took it out (see KvCallbackPasses).
  static bool remExitCallback(KvFunctor* functor);
  static void setExitCallbacksLogLevel(KvLog::LogLevel level);
  static void signalHandlerCB(int signal);

  static void addRobot(KvRobot* robot);
  static void delRobot(KvRobot* robot);
  static KvRobot* findRobot(const char* name);
  static std::list<KvRobot*>* getRobotList();

  // "/" is appended unless the text ends in "/" or "\"; NULL does nothing.
  static void setDirectory(const char* directory);
  // Empty while no directory is set.
  static const char* getDirectory();

  // The process-wide handlers, not owned.
  static void setKeyHandler(KvKeyHandler* keyHandler);
  static KvKeyHandler* getKeyHandler();
  static void setJoyHandler(KvJoyHandler* joyHandler);
  static KvJoyHandler* getJoyHandler();
  static void setRobotJoyHandler(KvRobotJoyHandler* robotJoyHandler);
  static KvRobotJoyHandler* getRobotJoyHandler();

  static KvConfig* getConfig();
  static KvStringInfoGroup* getInfoGroup();
  static int getMaxNumLasers();
  static void setMaxNumLasers(int maxNumLasers);
  static bool getRunning();

  // Runs the parse-argument callbacks, highest position first; false as soon
  // as one returns false.
  static bool parseArgs();
  // The usage text: every usage callback, highest position first.
  static void logOptions();
  static void addParseArgsCB(KvRetFunctor<bool>* functor, int position);
  static void setParseArgLogLevel(KvLog::LogLevel level);
  static void addLogOptionsCB(KvFunctor* functor, int position);

  // A second creator for a type replaces the first. Always true.
  static bool laserAddCreator(const char* laserType, LaserCreator* creator);
  // The type names joined by "|", in the order first added.
  static const char* getLaserTypes();
  // NULL for an unregistered type; the caller owns the laser.
  static KvLaser* laserCreate(const char* laserType, int laserNumber, const char* logPrefix);
  static bool deviceConnectionAddCreator(const char* deviceConnectionType,
                                         DeviceConnectionCreator* creator);
  static const char* getDeviceConnectionTypes();
  // NULL for an unregistered type or a failed open; the caller owns the connection.
  static KvDeviceConnection* deviceConnectionCreate(const char* deviceConnectionType,
                                                    const char* port, const char* defaultInfo,
                                                    const char* logPrefix);

 protected:
  static std::atomic<bool> ourInited;
  static std::atomic<bool> ourRunning;
  static std::atomic<bool> ourShuttingDown;
  static std::atomic<bool> ourExiting;
  static KvMutex& ourShuttingDownMutex();
  static std::mutex& ourExitCallbacksMutex();
  static std::multimap<int, KvFunctor*>& ourExitCallbacks();
  static KvCallbackPasses& ourExitCallbackPasses();  // the removals from ourExitCallbacks
  static std::atomic<KvLog::LogLevel> ourExitCallbacksLogLevel;
  static std::multimap<int, KvRetFunctor<bool>*>& ourParseArgCBs();
  static KvLog::LogLevel ourParseArgsLogLevel;
  static std::multimap<int, KvFunctor*>& ourLogOptionsCBs();
  static std::list<KvFunctor*>& ourInitCBs();
  static std::list<KvFunctor*>& ourUninitCBs();
  static std::string& ourDirectory();
  static KvConfig& ourConfig();
  static KvStringInfoGroup& ourInfoGroup();
  static std::list<KvRobot*>& ourRobots();
  static KvKeyHandler* ourKeyHandler;
  static KvJoyHandler* ourJoyHandler;
  static KvRobotJoyHandler* ourRobotJoyHandler;
  static KvGlobalFunctor1<int>& ourSignalHandlerCB();
  static std::atomic<bool> ourSigHandleExitNotShutdown;
  static int ourMaxNumLasers;
  static std::map<std::string, LaserCreator*>& ourLaserCreatorMap();
  static std::string& ourLaserTypes();
  static std::map<std::string, DeviceConnectionCreator*>& ourDeviceConnectionCreatorMap();
  static std::string& ourDeviceConnectionTypes();

 private:
  // Set by the first exit, under ourShuttingDownMutex.
  static int ourExitCode;
  static pthread_t ourExitingThread;

  static void chooseSignalHandling(SigHandleMethod method);
  static SigHandleMethod methodFromEnvironment(SigHandleMethod method);
  static void findDirectory();
  static void registerCreators();
  static void runExitCallbacks();
  static void runExitCallback(int position, KvFunctor* functor, KvLog::LogLevel level);
  static bool beginExit(int exitCode);
  static void endWithFirstExitCode();
  static void invokeAll(const std::list<KvFunctor*>& functors);
  static void addToList(std::list<KvFunctor*>* functors, KvFunctor* functor,
                        KvListPos::Pos position);
};
