#pragma once

// A ring of sectors around the full circle recording which headings have
// been visited.
class KvSectors {
 public:
  explicit KvSectors(int numSectors = 8);
  virtual ~KvSectors();
  KvSectors(const KvSectors&) = delete;
  KvSectors& operator=(const KvSectors&) = delete;

  void clear();
  // Marks the sector of the heading (degrees); every heading has one.
  void update(double angle);
  bool didAll() const;

 private:
  int* mySectors;
  int myNumSectors;
  int mySectorSize;  // degrees
};
