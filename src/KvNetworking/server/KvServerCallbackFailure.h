#pragma once

#include <exception>
#include <string>

// Which server callback an exception on its way up a thread came from, so
// that the place where no caller receives it can name the callback in the
// one line that reports it. The exception itself goes on unchanged. A note
// holds its exception while it is on its way: every path out of the server
// reports it (contain) or forgets it (passOn), so the exception ends when
// the caller's handler does.
class KvServerCallbackFailure {
 public:
  // Calls call; an exception from it is noted as thrown by the callback of
  // that kind ("cycle callback") and name, and goes on. The name is copied
  // first: the callback may destroy itself during its call.
  template <typename Call>
  static void invoke(const char* kind, const char* name, const Call& call) {
    const std::string copied = name != nullptr ? name : "";
    try {
      call();
    } catch (...) {
      note(kind, copied.c_str());
      throw;
    }
  }
  // Runs call; an exception from it is reported (report) and goes no
  // further. The unwinding of a cancelled thread goes on.
  template <typename Call>
  static void contain(const char* where, const char* outcome, const Call& call) {
    try {
      call();
    } catch (...) {
      if (isUnwindingOnly()) throw;
      report(where, outcome);
    }
  }
  // Runs call; an exception from it goes on to the caller without its note.
  template <typename Call>
  static void passOn(const Call& call) {
    try {
      call();
    } catch (...) {
      forget();
      throw;
    }
  }
  // Inside a handler: whether what is handled is no C++ exception but the
  // unwinding of a cancelled thread, which must go on.
  static bool isUnwindingOnly() { return !std::current_exception(); }
  // Inside a handler of the exception: one line, "where: the <kind> '<name>'
  // threw: <what>; outcome", naming the callback noted for it (the
  // innermost one when callbacks nest).
  static void report(const char* where, const char* outcome);

 private:
  static void note(const char* kind, const char* name);
  // Inside a handler: drops the note of the exception handled.
  static void forget();
};
