/*
 * Reads a Linux joystick either through the old /dev/js0 fixed-record interface or through the
 * joydev event interface. Raw axes are stored about 128 per full deflection, in maps keyed from 1,
 * and buttons are kept the same way. getData limits reads to one per 4 ms. On the event interface
 * it rescans the device numbers every 125 ms and drops a device when a read fails, releasing all
 * inputs. The getters then scale the raw values, either with the driver's calibration (myUseOSCal)
 * or with the stored centre and extremes.
 */
#include "Lumo/KvJoyHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvUtil.h"

namespace {

// This is the joydev event record: a 4-byte time, a 2-byte signed value, a type byte and an axis
// or button number.
const int kEventSize = 8;
const unsigned char kButtonEvent = 0x01;
const unsigned char kAxisEvent = 0x02;
const long kReadIntervalMs = 4;  // reads closer together than this are skipped
const long kRescanIntervalMs = 125;

}  // namespace

KvJoyHandler::KvJoyHandler(bool useOSCal, bool useOld)
    : myMaxX(0),
      myMinX(0),
      myMaxY(0),
      myMinY(0),
      myCenX(0),
      myCenY(0),
      mySpeedX(100),
      mySpeedY(100),
      mySpeedZ(100),
      myHaveZ(false),
      myInitialized(false),
      myUseOSCal(useOSCal),
      myUseOld(useOld),
      myFirstData(true),
      myJoyNumber(-1),
      myOldData{0, 0, 0},
      myOldJoyDesc(NULL),
      myJoyDesc(-1) {
  myJoyNameTemp[0] = '\0';
  setEventDevicePattern("/dev/input/js%d");
}

KvJoyHandler::~KvJoyHandler() {
  if (myOldJoyDesc != NULL) fclose(myOldJoyDesc);
  if (myJoyDesc > 0) close(myJoyDesc);
}

void KvJoyHandler::setEventDevicePattern(const char* pattern) {
  snprintf(myEventPattern, sizeof(myEventPattern), "%s", pattern);
}

bool KvJoyHandler::init() {
  myLastOpenTry.setToNow();
  myJoyNumber = 0;
  if (myUseOld) {
    myOldJoyDesc = KvUtil::fopen("/dev/js0", "r");
    if (myOldJoyDesc != NULL)
      KvLog::log(KvLog::Verbose, "KvJoyHandler: Opened /dev/js0 (old Linux device name scheme)");
  } else {
    // Device numbers 0 to 31 are tried in turn until one opens.
    for (int i = 0; i < 32 && myJoyDesc <= 0; i++) {
      snprintf(myJoyNameTemp, sizeof(myJoyNameTemp), myEventPattern, i);
      myJoyDesc = KvUtil::open(myJoyNameTemp, O_RDONLY | O_NONBLOCK);
    }
    if (myJoyDesc > 0) KvLog::log(KvLog::Verbose, "KvJoyHandler: Opened %s", myJoyNameTemp);
  }
  if (myOldJoyDesc != NULL || myJoyDesc > 0) {
    myInitialized = true;
    // Calibration is started and ended immediately, so centre, minimum and maximum all become the
    // current position.
    startCalibration();
    endCalibration();
    getData();
    return true;
  }
  // A number of -1 makes the first rescan try device 0, so a joystick plugged in later is still
  // found.
  myJoyNumber = -1;
  myInitialized = false;
  getData();
  return false;
}

bool KvJoyHandler::getButton(unsigned int button) {
  getData();
  auto it = myButtons.find(button);
  // Buttons are numbered from 1, and one past the number of stored buttons reads false. On the old
  // interface, for example, only buttons 1 to 4 exist.
  if (button == 0 || button > myButtons.size() || it == myButtons.end()) return false;
  return it->second;
}

double KvJoyHandler::getAxis(unsigned int axis) const {
  auto it = myAxes.find(axis);
  if (axis == 0 || axis > myAxes.size() || it == myAxes.end()) return 0;
  // Dividing by 128 puts a full deflection at about 1.0 or -1.0.
  return it->second / 128.0;
}

// An axis that never reported reads 0 and from then on counts as known.
int KvJoyHandler::rawAxis(unsigned int axis) {
  // operator[] inserts the missing key, which is why such an axis is then counted as known.
  return myAxes[axis];
}

void KvJoyHandler::getRaw(int* x, int* y, int* z) {
  getData();
  *x = rawAxis(1);
  *y = rawAxis(2);
  if (z != NULL) *z = rawAxis(3);
}

double KvJoyHandler::normalizeAxis(int raw, int center, int max, int min) {
  // Each side of the centre scales separately, and a side with no span yields 0. Example: raw 64,
  // centre 0, maximum 128 gives 0.5.
  if (raw > center) return max == center ? 0 : static_cast<double>(raw - center) / (max - center);
  return min == center ? 0 : -static_cast<double>(center - raw) / (center - min);
}

void KvJoyHandler::getNormalized(double* x, double* y, double* z) {
  int rawX, rawY, rawZ;
  getRaw(&rawX, &rawY, &rawZ);
  if (myUseOSCal) {
    *x = rawX / 128.0;
    *y = rawY / 128.0;
  } else {
    *x = normalizeAxis(rawX, myCenX, myMaxX, myMinX);
    *y = normalizeAxis(rawY, myCenY, myMaxY, myMinY);
  }
  if (z != NULL) *z = rawZ / 128.0;
}

int KvJoyHandler::scaleAxis(int raw, int center, int max, int min, int speed) {
  if (raw > center && max != center)
    return static_cast<int>(static_cast<double>(raw - center) / (max - center) * speed);
  if (raw < center && min != center)
    return static_cast<int>(static_cast<double>(center - raw) / (center - min) * -speed);
  return 0;
}

void KvJoyHandler::getScaled(int* x, int* y, int* z) {
  int rawX, rawY, rawZ;
  getRaw(&rawX, &rawY, &rawZ);
  if (myUseOSCal) {
    *x = KvMath::roundInt(rawX / 128.0 * mySpeedX);
    *y = KvMath::roundInt(rawY / 128.0 * mySpeedY);
  } else {
    *x = scaleAxis(rawX, myCenX, myMaxX, myMinX, mySpeedX);
    *y = scaleAxis(rawY, myCenY, myMaxY, myMinY, mySpeedY);
  }
  if (z != NULL) *z = KvMath::roundInt(rawZ / 128.0 * mySpeedZ);
}

void KvJoyHandler::getSpeeds(int* x, int* y, int* z) const {
  *x = mySpeedX;
  *y = mySpeedY;
  if (z != NULL) *z = mySpeedZ;
}

void KvJoyHandler::setSpeeds(int x, int y, int z) {
  mySpeedX = x;
  mySpeedY = y;
  mySpeedZ = z;
}

void KvJoyHandler::startCalibration() {
  int x, y;
  getRaw(&x, &y);
  myMaxX = myMinX = myCenX = x;
  myMaxY = myMinY = myCenY = y;
}

void KvJoyHandler::endCalibration() {
  int x, y;
  getRaw(&x, &y);
  myCenX = x;
  myCenY = y;
}

void KvJoyHandler::getCalibration(int* maxX, int* minX, int* maxY, int* minY, int* cenX,
                                  int* cenY) const {
  *maxX = myMaxX;
  *minX = myMinX;
  *maxY = myMaxY;
  *minY = myMinY;
  *cenX = myCenX;
  *cenY = myCenY;
}

void KvJoyHandler::setCalibration(int maxX, int minX, int maxY, int minY, int cenX, int cenY) {
  myMaxX = maxX;
  myMinX = minX;
  myMaxY = maxY;
  myMinY = minY;
  myCenX = cenX;
  myCenY = cenY;
}

void KvJoyHandler::getData() {
  if (myUseOld && myOldJoyDesc == NULL) return;
  // Calls within 4 ms of the last read reuse the cached values; the first call always reads.
  if (!myFirstData && myLastDataGathered.mSecSince() <= kReadIntervalMs) return;
  myFirstData = false;
  myLastDataGathered.setToNow();
  if (myUseOld)
    getOldData();
  else
    getNewData();
}

void KvJoyHandler::getOldData() {
  if (!myInitialized || fread(&myOldData, sizeof(myOldData), 1, myOldJoyDesc) != 1) {
    // Without data, axes 1 to 3 and buttons 1 to 4 are reset to zero or released.
    for (unsigned int axis = 1; axis <= 3; axis++) myAxes[axis] = 0;
    for (unsigned int button = 1; button <= 4; button++) myButtons[button] = false;
    return;
  }
  // Raw bytes are centred on 128, and y is flipped so that a lower raw value reads positive. The
  // extremes widen as the stick moves, which gives the calibration used by normalizeAxis and
  // scaleAxis.
  const int x = myOldData.x - 128;
  const int y = 128 - myOldData.y;
  if (x > myMaxX) myMaxX = x;
  if (x < myMinX) myMinX = x;
  if (y > myMaxY) myMaxY = y;
  if (y < myMinY) myMinY = y;
  myAxes[1] = x;
  myAxes[2] = y;
  myAxes[3] = 0;
  for (unsigned int button = 1; button <= 4; button++)
    myButtons[button] = (myOldData.buttons & (1 << (button - 1))) != 0;
}

bool KvJoyHandler::openNewDevice(int number, int flags) {
  snprintf(myJoyNameTemp, sizeof(myJoyNameTemp), myEventPattern, number);
  const int fd = KvUtil::open(myJoyNameTemp, flags);
  if (fd <= 0) {
    // Descriptor 0 is closed and treated as a failure.
    if (fd == 0) close(fd);
    return false;
  }
  // The old descriptor is closed only after the new one has opened, so a failed try keeps the
  // current device.
  if (myJoyDesc > 0) close(myJoyDesc);
  myJoyDesc = fd;
  myInitialized = true;
  return true;
}

// A handler without a device picks up a joystick plugged in later at number
// 0; one with a device moves on whenever the next number opens.
void KvJoyHandler::rescanNewDevice() {
  myLastOpenTry.setToNow();
  const int flags = O_RDWR | O_NONBLOCK;
  // With myJoyNumber at -1 this tries device 0. Otherwise it tries the next number, and failing
  // that goes back to 0; on js1 with no js2, for example, js0 is reopened.
  if (openNewDevice(myJoyNumber + 1, flags)) {
    KvLog::log(KvLog::Verbose, "KvJoyHandler: Opened next joydev %s", myJoyNameTemp);
    myJoyNumber++;
  } else if (myJoyNumber > 0 && openNewDevice(0, flags)) {
    KvLog::log(KvLog::Verbose, "KvJoyHandler: Opened first joydev %s", myJoyNameTemp);
    myJoyNumber = 0;
  }
}

void KvJoyHandler::getNewData() {
  if (myLastOpenTry.mSecSince() > kRescanIntervalMs) rescanNewDevice();
  if (myJoyDesc <= 0) return;
  unsigned char event[kEventSize];
  // The nonblocking reads drain every queued event until the driver reports there is nothing more.
  for (;;) {
    const ssize_t got = read(myJoyDesc, event, sizeof(event));
    if (got == kEventSize) {
      takeEvent(event);
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
    } else {
      // A failing read, end of file or partial record drops the device.
      loseDevice(got < 0 ? strerror(errno) : got == 0 ? "end of file" : "short record");
      return;
    }
  }
}

void KvJoyHandler::takeEvent(const unsigned char* event) {
  int16_t value;
  memcpy(&value, event + 4, sizeof(value));
  const unsigned char type = event[6];
  const unsigned char number = event[7];
  // Testing with & rather than == also takes the initial-state events, which the driver flags with
  // an extra type bit.
  if (type & kButtonEvent) myButtons[number + 1u] = value != 0;
  if (type & kAxisEvent) {
    // Every axis but the first is inverted.
    const double sign = number == 0 ? 1 : -1;
    // Example: a value of 16384 gives 64 on axis 0 and -64 on any other axis.
    myAxes[number + 1u] = KvMath::roundInt(sign * value * 128 / 32767);
    if (number == 2) myHaveZ = true;
  }
}

void KvJoyHandler::loseDevice(const char* why) {
  KvLog::log(KvLog::Normal, "KvJoyHandler: Lost joystick %s (%s); every button released.",
             myJoyNameTemp, why);
  close(myJoyDesc);
  myJoyDesc = -1;
  // A number of -1 makes the next rescan start again at device 0.
  myJoyNumber = -1;
  myInitialized = false;
  releaseAll();
}

void KvJoyHandler::releaseAll() {
  // Only the values are zeroed; the keys stay, so the size checks in getButton and getAxis keep
  // working.
  for (auto& axis : myAxes) axis.second = 0;
  for (auto& button : myButtons) button.second = false;
}
