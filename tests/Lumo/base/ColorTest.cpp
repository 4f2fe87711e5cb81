/*
 * Checks that KvColor packs red, green and blue bytes into one integer as red*65536 + green*256 +
 * blue, keeps only the low 24 bits of an integer it is given, and copies by value. It also checks
 * that KvDrawingData returns what it was built or set with, keeps its own copies of its texts, and
 * reads null texts as empty.
 */
#include <gtest/gtest.h>

#include "Lumo/Lumo.h"

namespace {

// Each colour is built both from bytes and from the packed integer, and both must read back as
// that integer; e.g. 51, 204, 255 gives 51*65536 + 204*256 + 255 = 3394815.
TEST(KvColor, PacksBytesAsRgbInteger) {
  const struct {
    unsigned char r, g, b;
    int rgb;
  } cases[] = {
      {255, 255, 255, 16777215}, {51, 204, 255, 3394815}, {0, 0, 0, 0},
      {255, 0, 0, 0xFF0000},     {0, 255, 0, 0x00FF00},   {0, 0, 255, 0x0000FF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rgb);
    EXPECT_EQ(KvColor(c.r, c.g, c.b).colorToInt(), c.rgb);
    EXPECT_EQ(KvColor(c.rgb).colorToInt(), c.rgb);
  }
}

// 20172031 is 3394815 plus 16777216, only bit 24 set above the colour, so it reads as 51, 204,
// 255; -1 has every bit set and keeps 0xFFFFFF; 0x7F000000 has none of the low 24 bits and reads
// as 0.
TEST(KvColor, IntegerConstructorIgnoresBitsAbove23) {
  EXPECT_EQ(KvColor(20172031).colorToInt(), KvColor(51, 204, 255).colorToInt());
  EXPECT_EQ(KvColor(-1).colorToInt(), 0xFFFFFF);
  EXPECT_EQ(KvColor(0x7F000000).colorToInt(), 0);
}

TEST(KvColor, CopyAndAssignmentCopyTheBytes) {
  const KvColor original(1, 2, 3);
  const KvColor copy(original);
  KvColor assigned(9, 9, 9);
  assigned = original;
  EXPECT_EQ(copy.colorToInt(), 0x010203);
  EXPECT_EQ(assigned.colorToInt(), 0x010203);
}

TEST(KvDrawingData, StoresConstructorValuesWithBlackSecondaryColour) {
  const KvDrawingData data("polyDots", KvColor(0, 255, 0), 80, 60, 200, "DefaultOn");
  EXPECT_STREQ(data.getShape(), "polyDots");
  EXPECT_EQ(data.getPrimaryColor().colorToInt(), 0x00FF00);
  EXPECT_EQ(data.getSize(), 80);
  EXPECT_EQ(data.getLayer(), 60);
  EXPECT_EQ(data.getDefaultRefreshTime(), 200u);
  EXPECT_EQ(data.getSecondaryColor().colorToInt(), 0);
  EXPECT_STREQ(data.getVisibility(), "DefaultOn");
}

TEST(KvDrawingData, SettersReplaceEachValue) {
  char shape[] = "polyLine";
  KvDrawingData data("polyArrows", KvColor(1, 1, 1), 1, 1, 1, "DefaultOff");
  data.setShape(shape);
  shape[0] = 'X';  // the record keeps its own copy
  data.setPrimaryColor(KvColor(0x123456));
  data.setSecondaryColor(KvColor(0xABCDEF));
  // A negative size and a refresh time above the signed int range must come back unchanged.
  data.setSize(-5);
  data.setLayer(99);
  data.setDefaultRefreshTime(4000000000u);
  EXPECT_STREQ(data.getShape(), "polyLine");
  EXPECT_EQ(data.getPrimaryColor().colorToInt(), 0x123456);
  EXPECT_EQ(data.getSecondaryColor().colorToInt(), 0xABCDEF);
  EXPECT_EQ(data.getSize(), -5);
  EXPECT_EQ(data.getLayer(), 99);
  EXPECT_EQ(data.getDefaultRefreshTime(), 4000000000u);
  EXPECT_STREQ(data.getVisibility(), "DefaultOff");
}

TEST(KvDrawingData, OwnsItsTextsAndReadsNullAsEmpty) {
  char visibility[] = "DefaultOn";
  // A null shape reads back as an empty string, and the visibility must survive the caller
  // overwriting its buffer.
  KvDrawingData data(nullptr, KvColor(0), 0, 0, 200, visibility);
  visibility[0] = 'X';
  EXPECT_STREQ(data.getShape(), "");
  EXPECT_STREQ(data.getVisibility(), "DefaultOn");
  data.setShape("polySegments");
  // Setting null after a real shape empties it again rather than keeping the previous text.
  data.setShape(nullptr);
  EXPECT_STREQ(data.getShape(), "");
}

}  // namespace
