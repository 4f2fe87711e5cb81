#include "Lumo/KvSectors.h"

#include "Lumo/KvMath.h"

KvSectors::KvSectors(int numSectors)
    : mySectors(new int[numSectors]), myNumSectors(numSectors), mySectorSize(360 / numSectors) {
  clear();
}

KvSectors::~KvSectors() {
  delete[] mySectors;
}

void KvSectors::clear() {
  for (int i = 0; i < myNumSectors; i++) mySectors[i] = 0;
}

// Headings that round to 180 give the index one past the last: modulo the
// ring they are the first sector again, where -180 belongs.
void KvSectors::update(double angle) {
  const int index = KvMath::roundInt(KvMath::fixAngle(angle) + 180) / mySectorSize;
  mySectors[index % myNumSectors] = 1;
}

bool KvSectors::didAll() const {
  for (int i = 0; i < myNumSectors; i++)
    if (mySectors[i] == 0) return false;
  return true;
}
