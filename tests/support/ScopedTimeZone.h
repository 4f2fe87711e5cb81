#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace kvtest {

// Sets TZ (and tzset) while it lives, then puts back the previous setting.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    myHadZone = old != nullptr;
    if (myHadZone) myOldZone = old;
    set(zone);
  }
  ~ScopedTimeZone() {
    if (myHadZone) {
      set(myOldZone.c_str());
    } else {
      unsetenv("TZ");
      tzset();
    }
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  static void set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool myHadZone = false;
  std::string myOldZone;
};

}  // namespace kvtest
