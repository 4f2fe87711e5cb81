/*
 * Holds a drawing description (shape, primary and secondary colors, size, layer, default refresh
 * time and visibility), turning null text into empty strings so the std::string members can always
 * be built from what the caller passes.
 */
#include "Lumo/KvDrawingData.h"

namespace {

// NULL would be undefined for std::string; it reads as no text.
const char* textOrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

KvDrawingData::KvDrawingData(const char* shape, KvColor primaryColor, int size, int layer,
                             unsigned int defaultRefreshTime, const char* visibility)
    : myShape(textOrEmpty(shape)),
      myPrimaryColor(primaryColor),
      mySize(size),
      myLayer(layer),
      myDefaultRefreshTime(defaultRefreshTime),
      mySecondaryColor(0, 0, 0),
      myVisibility(textOrEmpty(visibility)) {}

KvDrawingData::~KvDrawingData() {}

void KvDrawingData::setShape(const char* shape) {
  myShape = textOrEmpty(shape);
}
