#pragma once

#include <string>

#include "Lumo/KvColor.h"

// How a client draws a set of points or lines. Shapes in use: "polyDots",
// "polyArrows", "polyLine", "polyPoints", "polySegments"; visibility
// "DefaultOn" or "DefaultOff". The client interprets the texts.
class KvDrawingData {
 public:
  // The secondary colour starts black.
  KvDrawingData(const char* shape, KvColor primaryColor, int size, int layer,
                unsigned int defaultRefreshTime, const char* visibility);
  virtual ~KvDrawingData();

  const char* getShape() const { return myShape.c_str(); }
  KvColor getPrimaryColor() const { return myPrimaryColor; }
  int getSize() const { return mySize; }
  int getLayer() const { return myLayer; }
  unsigned int getDefaultRefreshTime() const { return myDefaultRefreshTime; }
  KvColor getSecondaryColor() const { return mySecondaryColor; }
  const char* getVisibility() const { return myVisibility.c_str(); }

  void setShape(const char* shape);
  void setPrimaryColor(KvColor color) { myPrimaryColor = color; }
  void setSize(int size) { mySize = size; }
  void setLayer(int layer) { myLayer = layer; }
  void setDefaultRefreshTime(unsigned int ms) { myDefaultRefreshTime = ms; }
  void setSecondaryColor(KvColor color) { mySecondaryColor = color; }

 protected:
  std::string myShape;
  KvColor myPrimaryColor;
  // mm per drawn element
  int mySize;
  int myLayer;
  // ms
  unsigned int myDefaultRefreshTime;
  KvColor mySecondaryColor;
  std::string myVisibility;
};
