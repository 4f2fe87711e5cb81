#pragma once

#include <string>
#include <vector>

#include "Lumo/KvFunctor.h"

class KvMapInterface;

namespace kvtest {

// Collects the lines a map writer hands over.
class LineCollector : public KvFunctor1<const char*> {
 public:
  void invoke() override {}
  void invoke(const char* line) override { myLines.push_back(line); }
  // The lines joined as a file would hold them.
  std::string text() const;
  const std::vector<std::string>& lines() const { return myLines; }

 private:
  std::vector<std::string> myLines;
};

// The map as writeToFunctor writes it.
std::string mapText(KvMapInterface* map, const char* endOfLineChars = "\n");

// Small map files written exactly as the map writer writes them, so that a
// read and a write give the same bytes back.
// One default scan with every line kind of the header.
extern const char* const kGoldenMap;
// Two scan types, "Laser" and "Sonar".
extern const char* const kGoldenMultiScanMap;
// Extended information ("CairnInfo:" and "CustomInfo:" lines).
extern const char* const kGoldenExtendedMap;

// The lower-case hex MD5 digest of text, or of 16 digest bytes.
std::string md5Hex(const std::string& text);
std::string digestHex(const unsigned char* digest);

}  // namespace kvtest
