#include "KvServerCallbackFailure.h"

#include <algorithm>
#include <deque>
#include <string>

#include "Lumo/KvLog.h"
#include "Lumo/KvUtil.h"

namespace {

struct Noted {
  std::exception_ptr error;
  std::string callback;
};

// Exceptions a thread has under way at once: one a cycle passes on, the
// first of its close (kept until the close completes) and the one being
// handled; one more to spare.
const size_t kNotesKept = 4;

// This thread's notes of exceptions on their way, newest first.
thread_local std::deque<Noted> tlsNoted;

std::deque<Noted>::iterator noteOf(const std::exception_ptr& error) {
  return std::find_if(tlsNoted.begin(), tlsNoted.end(),
                      [&](const Noted& noted) { return noted.error == error; });
}

std::string whatOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of no standard type";
  }
}

}  // namespace

// An outer callback that the exception passes through leaves the inner
// one's note: the inner one threw it.
void KvServerCallbackFailure::note(const char* kind, const char* name) {
  const std::exception_ptr current = std::current_exception();
  if (noteOf(current) != tlsNoted.end()) return;
  tlsNoted.push_front(
      {current, std::string("the ") + kind + " '" + (KvUtil::isStrEmpty(name) ? "" : name) + "'"});
  if (tlsNoted.size() > kNotesKept) tlsNoted.pop_back();
}

void KvServerCallbackFailure::report(const char* where, const char* outcome) {
  const std::exception_ptr current = std::current_exception();
  const auto noted = noteOf(current);
  // Not noted: the server's own code threw, not a callback.
  std::string thrower = "the server";
  if (noted != tlsNoted.end()) {
    thrower = noted->callback;
    tlsNoted.erase(noted);
  }
  KvLog::log(KvLog::Terse, "%s: %s threw: %s; %s", where, thrower.c_str(), whatOf(current).c_str(),
             outcome);
}

void KvServerCallbackFailure::forget() {
  const auto noted = noteOf(std::current_exception());
  if (noted != tlsNoted.end()) tlsNoted.erase(noted);
}
