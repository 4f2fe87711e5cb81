#pragma once

#include <exception>
#include <string>

// A callback's exception kept to go on later, with what threw it.
struct KvServerKeptFailure {
  std::exception_ptr error;
  std::string thrower;
};

// Which server callback an exception on its way up a thread came from, so
// that the place where no caller receives it can name the callback in the
// one line that reports it. The exception itself goes on unchanged.
//
// Each call of a callback and each place that catches its exception is an
// object of this class on the thread's stack (a site). A callback's
// exception is noted, with what threw it, in the site that encloses the
// call: the callback, or the inner callback that threw it through this one.
// A callback may destroy itself during its call, so its name is copied
// before the call and nothing of it is read after. Nothing here outlives
// the stack: the thread's innermost site is known by a plain pointer, which
// no thread or process exit destroys.
class KvServerCallbackFailure {
 public:
  // Calls call; an exception from it is noted as thrown by the callback of
  // that kind ("cycle callback") and name, and goes on.
  template <typename Call>
  static void invoke(const char* kind, const char* name, const Call& call) {
    const std::string copied = name != nullptr ? name : "";
    KvServerCallbackFailure site;
    try {
      call();
    } catch (...) {
      noteIn(site.myOuter, std::current_exception(),
             site.throwerOr(std::string("the ") + kind + " '" + copied + "'"));
      throw;
    }
  }
  // Runs call; an exception from it is reported (report) and goes no
  // further. The unwinding of a cancelled thread goes on.
  template <typename Call>
  static void contain(const char* where, const char* outcome, const Call& call) {
    catchIn(call, [&](const KvServerCallbackFailure& site) { site.report(where, outcome); });
  }
  // Runs call; of the exceptions of the calls given the same kept, the
  // first is kept there (see rethrow) and each later one reported. The
  // unwinding of a cancelled thread goes on.
  template <typename Call>
  static void keepFirst(KvServerKeptFailure* kept, const char* where, const char* outcome,
                        const Call& call) {
    catchIn(call, [&](const KvServerCallbackFailure& site) {
      if (kept->error)
        site.report(where, outcome);
      else
        *kept = {std::current_exception(), site.throwerOr(kServer)};
    });
  }
  // Runs call; an exception from it goes on to the caller without a note,
  // so a callback that it passes through on its way is named as its thrower.
  template <typename Call>
  static void passOn(const Call& call) {
    KvServerCallbackFailure site;
    call();
  }
  // Throws kept's exception, if it holds one, noted as thrown by its thrower.
  static void rethrow(const KvServerKeptFailure& kept);

 private:
  // What threw an exception no callback was noted for.
  static const char* const kServer;

  KvServerCallbackFailure();
  ~KvServerCallbackFailure();
  KvServerCallbackFailure(const KvServerCallbackFailure&) = delete;
  KvServerCallbackFailure& operator=(const KvServerCallbackFailure&) = delete;

  // Runs call in a site of its own, whose handler caught is inside an
  // exception's handler; the unwinding of a cancelled thread, no C++
  // exception, goes on.
  template <typename Call, typename Caught>
  static void catchIn(const Call& call, const Caught& caught) {
    KvServerCallbackFailure site;
    try {
      call();
    } catch (...) {
      if (!std::current_exception()) throw;
      caught(site);
    }
  }
  // Inside a handler: what threw the exception handled as noted here, or
  // otherwise.
  std::string throwerOr(const std::string& otherwise) const;
  // Notes in site (none: nowhere) that error was thrown by thrower.
  static void noteIn(KvServerCallbackFailure* site, const std::exception_ptr& error,
                     const std::string& thrower);
  // Inside a handler: one line, "where: <thrower> threw: <what>; outcome".
  void report(const char* where, const char* outcome) const;

  KvServerCallbackFailure* const myOuter;
  // The exception noted here and what threw it.
  std::exception_ptr myError;
  std::string myThrower;
};
