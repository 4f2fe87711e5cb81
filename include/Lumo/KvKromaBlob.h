#pragma once

// One colour blob the tracking server reported: its area and centre of
// gravity and its bounding box, all in image pixels.
class KvKromaBlob {
 public:
  KvKromaBlob() = default;
  KvKromaBlob(const KvKromaBlob&) = default;
  KvKromaBlob& operator=(const KvKromaBlob&) = default;
  virtual ~KvKromaBlob() = default;

  void setArea(int area) { myArea = area; }
  void setX(int x) { myX = x; }
  void setY(int y) { myY = y; }
  void setLeft(int left) { myLeft = left; }
  void setRight(int right) { myRight = right; }
  void setTop(int top) { myTop = top; }
  void setBottom(int bottom) { myBottom = bottom; }
  int getArea() const { return myArea; }
  int getX() const { return myX; }
  int getY() const { return myY; }
  int getLeft() const { return myLeft; }
  int getRight() const { return myRight; }
  int getTop() const { return myTop; }
  int getBottom() const { return myBottom; }

 private:
  int myArea = 0;
  int myX = 0;
  int myY = 0;
  int myLeft = 0;
  int myRight = 0;
  int myTop = 0;
  int myBottom = 0;
};
