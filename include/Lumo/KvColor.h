#pragma once

// A colour of three bytes; clients receive it packed as 0x00RRGGBB.
class KvColor {
 public:
  KvColor(unsigned char red, unsigned char green, unsigned char blue);
  // Bits above 23 are ignored.
  explicit KvColor(int rgb);
  KvColor(const KvColor& other) = default;
  KvColor& operator=(const KvColor& other) = default;
  virtual ~KvColor();

  int colorToInt() const;

 protected:
  unsigned char myRed;
  unsigned char myGreen;
  unsigned char myBlue;
};
