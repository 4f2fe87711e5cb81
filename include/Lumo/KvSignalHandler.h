#pragma once

#include <signal.h>

#include <list>
#include <map>
#include <string>

#include "Lumo/KvASyncTask.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvListPos.h"

// Turns the process's signals into calls of registered handlers, either in
// the interrupted thread (single method: createHandlerNonThreaded) or in one
// signal thread that waits for the handled signals while every other thread
// keeps them blocked (threaded method: createHandlerThreaded).
//
// The fault signals SIGSEGV, SIGFPE, SIGBUS and SIGILL never reach the
// handlers: a handler could only run exit code over corrupt state. Both
// methods make them write one line, restore the default action and raise
// the signal again, so the process dies of it.
//
// Thread rules: the sets and the handler list are filled during start-up,
// before the signal thread starts, and are not locked. The name table and
// the handler list are never destroyed, so the signal thread may use them
// while the process exits. Handlers run in the signal thread (or the
// interrupted one) holding no lock of this class; one run in the interrupted
// thread may only do what is safe in a signal handler.
class KvSignalHandler : public KvASyncTask {
 public:
  ~KvSignalHandler() override;

  static void createHandlerNonThreaded();
  static void createHandlerThreaded();
  // The block set becomes exactly SIGHUP, SIGPIPE, SIGINT, SIGQUIT, SIGTERM.
  static void blockCommon();
  static void unblockAll();
  static void block(int signal);
  static void unblock(int signal);
  // Out of the block set, into the handle set.
  static void handle(int signal);
  static void unhandle(int signal);
  // FIRST puts it at the front, LAST at the back; other positions are refused.
  static void addHandler(KvFunctor1<int>* functor, KvListPos::Pos position);
  // Removes every entry of functor.
  static void delHandler(KvFunctor1<int>* functor);
  static void clearHandlers();
  // The single instance, made on first use and never deleted.
  static KvSignalHandler* getHandler();
  static void blockCommonThisThread();
  static void blockAllThisThread();
  // Runs every handler, in list order, with the signal number.
  static void signalCB(int signal);
  // Empty for a number without a name.
  static const char* getSignalName(int signal);
  static void logThread();
  static void initSigMap();

  void* runThread(void* arg) override;

 protected:
  KvSignalHandler();

  static KvSignalHandler* ourSignalHandler;
  static sigset_t ourBlockSigSet;   // blocked in the signal thread, ignored in the single method
  static sigset_t ourHandleSigSet;  // waited for, or caught in the single method
  static std::list<KvFunctor1<int>*>& ourHandlerList();
  static std::map<int, std::string>& ourSigMap();

 private:
  static void installFaultHandlers();
  static void faultCB(int signal);
  static void setAction(int signal, void (*action)(int));
};
