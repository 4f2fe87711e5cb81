/*
 * Keeps a per-thread chain of sites linked through myOuter. Each constructor makes itself
 * tlsInnermost and its destructor restores the outer site, so sites must end in the reverse order
 * of their creation, as stack objects do. rethrow notes a kept exception in the innermost site
 * before throwing it again. report names the noted thrower only when the exception being handled
 * is the very one that was noted.
 */
#include "KvServerCallbackFailure.h"

#include "Lumo/KvLog.h"

namespace {

// This thread's innermost site; null outside every site.
thread_local KvServerCallbackFailure* tlsInnermost = nullptr;

// Throws the exception again to read its message. Anything not derived from std::exception gets a
// fixed text.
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

const char* const KvServerCallbackFailure::kServer = "the server";

KvServerCallbackFailure::KvServerCallbackFailure() : myOuter(tlsInnermost) {
  tlsInnermost = this;
}

KvServerCallbackFailure::~KvServerCallbackFailure() {
  tlsInnermost = myOuter;
}

std::string KvServerCallbackFailure::throwerOr(const std::string& otherwise) const {
  return myError == std::current_exception() ? myThrower : otherwise;
}

void KvServerCallbackFailure::noteIn(KvServerCallbackFailure* site, const std::exception_ptr& error,
                                     const std::string& thrower) {
  if (site == nullptr) return;
  site->myError = error;
  site->myThrower = thrower;
}

void KvServerCallbackFailure::report(const char* where, const char* outcome) const {
  KvLog::log(KvLog::Terse, "%s: %s threw: %s; %s", where, throwerOr(kServer).c_str(),
             whatOf(std::current_exception()).c_str(), outcome);
}

void KvServerCallbackFailure::rethrow(const KvServerKeptFailure& kept) {
  if (!kept.error) return;
  noteIn(tlsInnermost, kept.error, kept.thrower);
  std::rethrow_exception(kept.error);
}
