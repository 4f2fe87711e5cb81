#pragma once

#include <cstddef>

#include "Lumo/KvLMS2xx.h"

// The LMS2xx driver configured with small numeric codes instead of choice
// texts. The codes go through the laser's choosers (a choice the scanner
// does not offer is refused there) and take effect at the next connection.
//
//   code            0        1        2        invalid (getters)
//   baud rate       "9600"   "19200"  "38400"
//   degrees         "180"    "100"             2
//   increment       "one"    "half"            2
//   reflector bits  "1ref"   "2ref"   "3ref"   3
//   units           "1mm"    "1cm"    "10cm"   3
class KvSick : public KvLMS2xx {
 public:
  // Laser number 2 with the number appended to the name when isSecondLaser,
  // else laser 1 with the name unchanged. The driver registers its exit
  // callback whatever addExitCB says.
  KvSick(size_t currentBufferSize = 361, size_t cumulativeBufferSize = 0,
         const char* name = "laser", bool addExitCB = true, bool isSecondLaser = false);
  ~KvSick() override;

  void configure(bool useSim = false, bool powerControlled = true, bool flipped = false,
                 int baud = 2, int degrees = 0, int increment = 1);
  void configureShort(bool useSim = false, int baud = 2, int degrees = 0, int increment = 1);
  void configureRange(int reflectorBits = 0, int units = 0);

  int getDegrees();
  int getIncrement();
  int getReflectorBits();
  int getUnits();

  bool isPowerControlled() { return getPowerControlled(); }
  bool isFlipped() { return getFlipped(); }
};
