/*
 * Configures a laser through integer codes. Each code indexes a fixed table of choice texts, and
 * that text is passed to the matching KvLaser chooser; each getter maps the laser's current choice
 * text back to its index. configure runs configureShort first, which forces power control on and
 * flipping off, and then replaces those two settings with its own arguments, so that order of
 * calls matters.
 */
#include "Lumo/KvSick.h"

#include "Lumo/KvLog.h"
#include "Lumo/KvUtil.h"

namespace {

const char* const kBaudChoices[] = {"9600", "19200", "38400"};
const char* const kDegreesChoices[] = {"180", "100"};
const char* const kIncrementChoices[] = {"one", "half"};
const char* const kReflectorBitsChoices[] = {"1ref", "2ref", "3ref"};
const char* const kUnitsChoices[] = {"1mm", "1cm", "10cm"};

// Chooses the table's text of code, or logs the bad code.
template <size_t N>
void chooseByCode(KvSick* sick, const char* const (&choices)[N], int code,
                  bool (KvLaser::*chooser)(const char*), const char* what) {
  // A code outside the table chooses nothing and leaves the laser's setting unchanged. For
  // example, degrees code 1 chooses "100", while code 2 only logs.
  if (code >= 0 && code < static_cast<int>(N))
    (sick->*chooser)(choices[code]);
  else
    KvLog::log(KvLog::Normal, "%s: Bad %s choice", sick->getName(), what);
}

// The code of text, or N (the invalid code) after its log line.
template <size_t N>
int codeOf(const char* const (&choices)[N], const char* text, const char* getter,
           const char* what) {
  for (size_t i = 0; i < N; ++i)
    if (KvUtil::strcasecmp(choices[i], text) == 0) return static_cast<int>(i);
  KvLog::log(KvLog::Normal, "KvSick::%s: Invalid %s %s", getter, what, text);
  return static_cast<int>(N);
}

}  // namespace

KvSick::KvSick(size_t currentBufferSize, size_t cumulativeBufferSize, const char* name,
               bool /*addExitCB*/, bool isSecondLaser)
    : KvLMS2xx(isSecondLaser ? 2 : 1, name, isSecondLaser) {
  setCurrentBufferSize(currentBufferSize);
  setCumulativeBufferSize(cumulativeBufferSize);
}

KvSick::~KvSick() = default;

void KvSick::configure(bool useSim, bool powerControlled, bool flipped, int baud, int degrees,
                       int increment) {
  configureShort(useSim, baud, degrees, increment);
  setPowerControlled(powerControlled);
  setFlipped(flipped);
}

void KvSick::configureShort(bool useSim, int baud, int degrees, int increment) {
  setUseSim(useSim);
  setPowerControlled(true);
  setFlipped(false);
  chooseByCode(this, kBaudChoices, baud, &KvLaser::chooseAutoBaud, "baud");
  chooseByCode(this, kDegreesChoices, degrees, &KvLaser::chooseDegrees, "degrees");
  chooseByCode(this, kIncrementChoices, increment, &KvLaser::chooseIncrement, "increment");
}

void KvSick::configureRange(int reflectorBits, int units) {
  chooseByCode(this, kReflectorBitsChoices, reflectorBits, &KvLaser::chooseReflectorBits,
               "reflectorBits");
  chooseByCode(this, kUnitsChoices, units, &KvLaser::chooseUnits, "units");
}

int KvSick::getDegrees() {
  // An unknown degrees choice returns 2, the table's size, after logging.
  return codeOf(kDegreesChoices, getDegreesChoice(), "getDegrees", "degrees");
}

int KvSick::getIncrement() {
  return codeOf(kIncrementChoices, getIncrementChoice(), "getIncrement", "increment");
}

int KvSick::getReflectorBits() {
  return codeOf(kReflectorBitsChoices, getReflectorBitsChoice(), "getReflectorBits",
                "ReflectorBits");
}

int KvSick::getUnits() {
  return codeOf(kUnitsChoices, getUnitsChoice(), "getUnits", "units");
}
