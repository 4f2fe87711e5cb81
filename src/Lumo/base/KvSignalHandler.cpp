/*
 * Routes POSIX signals to registered functors, either through handlers installed with sigaction or
 * through a thread that waits with sigwait. Static signal sets record which signals to ignore and
 * which to handle, and the chosen create call applies them; handle() also takes a signal out of
 * the ignore set. The crash signals SIGSEGV, SIGFPE, SIGBUS and SIGILL get their own handler,
 * which writes a fixed line to stderr and raises the signal again under its default action. The
 * handler list, the name map and the handler object are created on demand and never deleted.
 */
#include "Lumo/KvSignalHandler.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "Lumo/KvLog.h"

// The single handler object, made by the first getHandler call.
KvSignalHandler* KvSignalHandler::ourSignalHandler = NULL;
// Signals that createHandlerNonThreaded sets to be ignored, and that runThread keeps in its thread
// mask.
sigset_t KvSignalHandler::ourBlockSigSet;
// Signals delivered to the registered functors, and the set that runThread waits on.
sigset_t KvSignalHandler::ourHandleSigSet;

namespace {

// The numbers the single method walks through.
constexpr int kLastSignal = 30;

// The set shared by blockCommon and blockCommonThisThread: hangup, broken pipe, interrupt, quit
// and terminate.
sigset_t commonSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGPIPE);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The fault line of a signal; fixed texts, because formatting is not
// async-signal-safe.
const char* faultLine(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "KvSignalHandler: Fatal signal 'SIGSEGV', ending the process\n";
    case SIGFPE:
      return "KvSignalHandler: Fatal signal 'SIGFPE', ending the process\n";
    case SIGBUS:
      return "KvSignalHandler: Fatal signal 'SIGBUS', ending the process\n";
    case SIGILL:
      return "KvSignalHandler: Fatal signal 'SIGILL', ending the process\n";
    default:
      return NULL;
  }
}

bool isFault(int signal) {
  return faultLine(signal) != NULL;
}

sigset_t unionOf(const sigset_t& first, const sigset_t& second) {
  sigset_t both = first;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&second, signal) == 1) sigaddset(&both, signal);
  }
  return both;
}

}  // namespace

KvSignalHandler::KvSignalHandler() {
  // Named before the thread starts, so no thread reads the name while it changes.
  setThreadName("KvSignalHandler");
  initSigMap();
}

KvSignalHandler::~KvSignalHandler() = default;

std::list<KvFunctor1<int>*>& KvSignalHandler::ourHandlerList() {
  // Allocated on first use and never deleted, so the list is never destroyed ahead of a late
  // caller that still uses it.
  static std::list<KvFunctor1<int>*>* handlers = new std::list<KvFunctor1<int>*>;
  return *handlers;
}

std::map<int, std::string>& KvSignalHandler::ourSigMap() {
  static std::map<int, std::string>* names = new std::map<int, std::string>;
  return *names;
}

// Uses an empty mask. SA_RESTART is set only for a real handler, so a system call interrupted by
// it resumes instead of failing with EINTR.
void KvSignalHandler::setAction(int signal, void (*action)(int)) {
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = action;
  sigemptyset(&act.sa_mask);
  act.sa_flags = action == SIG_IGN || action == SIG_DFL ? 0 : SA_RESTART;
  sigaction(signal, &act, NULL);
}

void KvSignalHandler::installFaultHandlers() {
  for (int signal : {SIGSEGV, SIGFPE, SIGBUS, SIGILL}) setAction(signal, &KvSignalHandler::faultCB);
}

// Only async-signal-safe calls: the faulting thread may hold any lock.
void KvSignalHandler::faultCB(int signal) {
  // The result is never null here, because faultCB is installed only for the four signals that
  // faultLine names.
  const char* line = faultLine(signal);
  if (write(STDERR_FILENO, line, strlen(line)) < 0) {
    // Nothing left to report to.
  }
  // Restores the default action before raising again, so the repeated signal ends the process
  // instead of coming back into faultCB.
  setAction(signal, SIG_DFL);
  raise(signal);
}

void KvSignalHandler::createHandlerNonThreaded() {
  initSigMap();
  installFaultHandlers();
  // Walks signals 1 through kLastSignal and skips the four fault signals, so the block and handle
  // sets cannot replace faultCB. If a signal is in both sets, it is first ignored and then
  // handled, because the second setAction wins.
  for (int signal = 1; signal <= kLastSignal; ++signal) {
    if (isFault(signal)) continue;
    if (sigismember(&ourBlockSigSet, signal) == 1) setAction(signal, SIG_IGN);
    if (sigismember(&ourHandleSigSet, signal) == 1) setAction(signal, &KvSignalHandler::signalCB);
  }
}

void KvSignalHandler::createHandlerThreaded() {
  installFaultHandlers();
  // Starts the handler thread, creating the singleton if needed. Other threads still receive a
  // handled signal unless they block it, for example through blockCommonThisThread or
  // blockAllThisThread.
  getHandler()->create(false, true);
}

void KvSignalHandler::blockCommon() {
  // Replaces the whole block set rather than adding to it.
  ourBlockSigSet = commonSet();
}

void KvSignalHandler::unblockAll() {
  sigemptyset(&ourBlockSigSet);
}

void KvSignalHandler::block(int signal) {
  sigaddset(&ourBlockSigSet, signal);
}

void KvSignalHandler::unblock(int signal) {
  sigdelset(&ourBlockSigSet, signal);
}

void KvSignalHandler::handle(int signal) {
  // Keeps the two sets disjoint, so a handled signal is not also set to be ignored.
  unblock(signal);
  sigaddset(&ourHandleSigSet, signal);
}

void KvSignalHandler::unhandle(int signal) {
  sigdelset(&ourHandleSigSet, signal);
}

// Handlers run in list order on each signal. Only FIRST and LAST are accepted; any other position
// is logged and the functor is not added.
void KvSignalHandler::addHandler(KvFunctor1<int>* functor, KvListPos::Pos position) {
  if (position == KvListPos::FIRST) {
    ourHandlerList().push_front(functor);
  } else if (position == KvListPos::LAST) {
    ourHandlerList().push_back(functor);
  } else {
    KvLog::log(KvLog::Terse, "KvSignalHandler::addHandler: Invalid position.");
  }
}

void KvSignalHandler::delHandler(KvFunctor1<int>* functor) {
  // std::list::remove drops every entry equal to functor, so duplicate registrations all go at
  // once.
  ourHandlerList().remove(functor);
}

void KvSignalHandler::clearHandlers() {
  ourHandlerList().clear();
}

KvSignalHandler* KvSignalHandler::getHandler() {
  if (ourSignalHandler == NULL) ourSignalHandler = new KvSignalHandler;
  return ourSignalHandler;
}

void KvSignalHandler::blockCommonThisThread() {
  sigset_t set = commonSet();
  // SIG_SETMASK replaces the thread's mask, so any signal outside the common set that this thread
  // blocked before becomes unblocked.
  pthread_sigmask(SIG_SETMASK, &set, NULL);
}

void KvSignalHandler::blockAllThisThread() {
  sigset_t set;
  // Blocks every signal a thread is allowed to block; SIGKILL and SIGSTOP cannot be blocked.
  sigfillset(&set);
  pthread_sigmask(SIG_SETMASK, &set, NULL);
}

void KvSignalHandler::signalCB(int signal) {
  KvLog::log(KvLog::Verbose, "KvSignalHandler::runThread: Received signal '%s' Number %d ",
             getSignalName(signal), signal);
  std::list<KvFunctor1<int>*>& handlers = ourHandlerList();
  for (KvFunctor1<int>* handler : handlers) handler->invoke(signal);
  // Every functor receives every signal; the unhandled line is logged only when no functor is
  // registered.
  if (handlers.empty()) {
    KvLog::log(KvLog::Terse,
               "KvSignalHandler::runThread: No handler function. Unhandled signal '%s' Number %d",
               getSignalName(signal), signal);
  }
}

const char* KvSignalHandler::getSignalName(int signal) {
  std::map<int, std::string>::const_iterator it = ourSigMap().find(signal);
  // An unknown number gives an empty string rather than null, so the result can go straight into a
  // %s.
  return it == ourSigMap().end() ? "" : it->second.c_str();
}

void KvSignalHandler::logThread() {
  if (ourSignalHandler != NULL)
    ourSignalHandler->logThreadInfo();
  else
    KvLog::log(KvLog::Normal, "No signal handler thread running");
}

// Linux numbering; 6 is both SIGABRT and SIGIOT and goes by the latter.
void KvSignalHandler::initSigMap() {
  // Indexed by signal number. Empty slots get no map entry, so getSignalName returns an empty
  // string for them.
  static const char* const names[] = {
      "",        "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGIOT",  "SIGBUS",
      "SIGFPE",  "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
      "",        "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
      "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR"};
  std::map<int, std::string>& map = ourSigMap();
  for (int signal = 1; signal <= kLastSignal; ++signal) {
    if (names[signal][0] != '\0') map[signal] = names[signal];
  }
}

// The running flag is looked at only between signals: sigwait does not return
// otherwise. The mask is set in one step: setting the block set first would
// leave a pending handled signal unblocked for a moment, and its default
// action would end the process.
void* KvSignalHandler::runThread(void* /*arg*/) {
  threadStarted();
  while (getRunning()) {
    // Rebuilt on each pass, so changes made to the sets between signals take effect at the next
    // wait.
    sigset_t mask = unionOf(ourBlockSigSet, ourHandleSigSet);
    pthread_sigmask(SIG_SETMASK, &mask, NULL);
    int signal = 0;
    // sigwait takes a pending signal from the handled set without running any sigaction handler. A
    // failed wait just goes round the loop again.
    if (sigwait(&ourHandleSigSet, &signal) == 0) signalCB(signal);
  }
  threadFinished();
  return NULL;
}
