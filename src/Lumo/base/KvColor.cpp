/*
 * Holds an RGB color as three bytes and packs it as 0xRRGGBB: 0x336699 gives red 0x33, green 0x66,
 * blue 0x99, and colorToInt gives it back.
 */
#include "Lumo/KvColor.h"

KvColor::KvColor(unsigned char red, unsigned char green, unsigned char blue)
    : myRed(red), myGreen(green), myBlue(blue) {}

KvColor::KvColor(int rgb)
    : myRed(static_cast<unsigned char>((rgb >> 16) & 0xFF)),
      myGreen(static_cast<unsigned char>((rgb >> 8) & 0xFF)),
      myBlue(static_cast<unsigned char>(rgb & 0xFF)) {}

KvColor::~KvColor() {}

int KvColor::colorToInt() const {
  return (myRed << 16) | (myGreen << 8) | myBlue;
}
