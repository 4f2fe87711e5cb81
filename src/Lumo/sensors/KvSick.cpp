#include "Lumo/KvSick.h"

#include "Lumo/KvLog.h"
#include "Lumo/KvUtil.h"

namespace {

const char* const kBaudChoices[] = {"9600", "19200", "38400"};
const char* const kDegreesChoices[] = {"180", "100"};
const char* const kIncrementChoices[] = {"one", "half"};
const char* const kReflectorBitsChoices[] = {"1ref", "2ref", "3ref"};
const char* const kUnitsChoices[] = {"1mm", "1cm", "10cm"};

// The table's text of code, or NULL for a code outside it.
template <size_t N>
const char* choiceOf(const char* const (&choices)[N], int code) {
  return code >= 0 && code < static_cast<int>(N) ? choices[code] : nullptr;
}

// The code of text, or N (the invalid code) when the table lacks it.
template <size_t N>
int codeOf(const char* const (&choices)[N], const char* text) {
  for (size_t i = 0; i < N; ++i)
    if (KvUtil::strcasecmp(choices[i], text) == 0) return static_cast<int>(i);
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
  if (const char* choice = choiceOf(kBaudChoices, baud))
    chooseAutoBaud(choice);
  else
    KvLog::log(KvLog::Normal, "%s: Bad baud choice", getName());
  if (const char* choice = choiceOf(kDegreesChoices, degrees))
    chooseDegrees(choice);
  else
    KvLog::log(KvLog::Normal, "%s: Bad degrees choice", getName());
  if (const char* choice = choiceOf(kIncrementChoices, increment))
    chooseIncrement(choice);
  else
    KvLog::log(KvLog::Normal, "%s: Bad increment choice", getName());
}

void KvSick::configureRange(int reflectorBits, int units) {
  if (const char* choice = choiceOf(kReflectorBitsChoices, reflectorBits))
    chooseReflectorBits(choice);
  else
    KvLog::log(KvLog::Normal, "%s: Bad reflectorBits choice", getName());
  if (const char* choice = choiceOf(kUnitsChoices, units))
    chooseUnits(choice);
  else
    KvLog::log(KvLog::Normal, "%s: Bad units choice", getName());
}

int KvSick::getDegrees() {
  const int code = codeOf(kDegreesChoices, getDegreesChoice());
  if (code == 2)
    KvLog::log(KvLog::Normal, "KvSick::getDegrees: Invalid degrees %s", getDegreesChoice());
  return code;
}

int KvSick::getIncrement() {
  const int code = codeOf(kIncrementChoices, getIncrementChoice());
  if (code == 2)
    KvLog::log(KvLog::Normal, "KvSick::getIncrement: Invalid increment %s", getIncrementChoice());
  return code;
}

int KvSick::getReflectorBits() {
  const int code = codeOf(kReflectorBitsChoices, getReflectorBitsChoice());
  if (code == 3)
    KvLog::log(KvLog::Normal, "KvSick::getReflectorBits: Invalid ReflectorBits %s",
               getReflectorBitsChoice());
  return code;
}

int KvSick::getUnits() {
  const int code = codeOf(kUnitsChoices, getUnitsChoice());
  if (code == 3) KvLog::log(KvLog::Normal, "KvSick::getUnits: Invalid units %s", getUnitsChoice());
  return code;
}
