// Map files as users and clients hand them over, read with
// KvMapSimple::readFile and turned into the planner's grid, with its
// one-way and restrictive grids: objects of any place and size, and any
// extents, must cost no more than a bounded grid.

#include <cstddef>
#include <cstdint>

#include "FuzzScratchFile.h"
#include "KvPlanningGrid.h"
#include "Lumo/KvMapSimple.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzScratchFile file("input.map");
  if (!file.write(data, size)) return 0;
  KvMapSimple map;
  char error[512];
  map.readFile(file.path(), error, sizeof(error), nullptr, 0);
  KvPlanningGrid grid;
  grid.setUpGrid(100, &map, true, 2);
  return 0;
}
