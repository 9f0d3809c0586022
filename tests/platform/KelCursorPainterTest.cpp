// The pointer drawn into a picture: premultiplied blending, the hot spot's
// place, clipping at the picture's and the clip's edges.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/capture/KelCursorPainter.h"

using namespace kelcast;

namespace {

constexpr uint32_t kGround = 0xFF204060u;  // B,G,R,A = 60,40,20,FF

struct Picture {
  Picture(const RECT& r) : area(r), pixels(size_t(RectWidth(r)) * RectHeight(r), kGround) {}
  uint32_t At(int x, int y) const {  // desktop coordinates
    return pixels[size_t(y - area.top) * RectWidth(area) + (x - area.left)];
  }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(pixels.data()); }
  RECT area;
  std::vector<uint32_t> pixels;
};

// A 4x3 cursor of one premultiplied colour, hot spot (1, 1).
KelCursorImage Solid(uint32_t colour, POINT at) {
  KelCursorImage c;
  c.position = at;
  c.hotX = 1;
  c.hotY = 1;
  c.width = 4;
  c.height = 3;
  c.pixels.assign(12, colour);
  return c;
}

TEST(KelCursorPainter, BlendsPremultipliedPixelsOverThePicture) {
  struct Case {
    uint32_t cursor;
    uint32_t expected;
  } cases[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu},  // opaque white replaces
      {0x00000000u, kGround},      // transparent leaves the picture
      // half black: every channel halves (0x60 * 127 / 255 = 47.8 -> 0x30)
      {0x80000000u, 0xFF102030u},
      // half white, premultiplied 0x80: 0x80 + 0x60 * 127 / 255 = 0xB0
      {0x80808080u, 0xFF90A0B0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.cursor);
    Picture p(RECT{0, 0, 10, 10});
    EXPECT_TRUE(KelCursorPainter::Draw(Solid(c.cursor, POINT{5, 5}), p.area, p.Bytes()));
    // The image spans x 4..7, y 4..6 (hot spot (1, 1) at (5, 5)).
    EXPECT_EQ(p.At(5, 5), c.expected);
    EXPECT_EQ(p.At(4, 4), c.expected);
    EXPECT_EQ(p.At(7, 6), c.expected);
    EXPECT_EQ(p.At(3, 5), kGround);
    EXPECT_EQ(p.At(8, 5), kGround);
    EXPECT_EQ(p.At(5, 7), kGround);
  }
}

TEST(KelCursorPainter, ClipsToThePictureAndTheClip) {
  const KelCursorImage white = Solid(0xFFFFFFFFu, POINT{100, 50});  // spans 99..102 x 49..51
  // A picture whose top-left corner cuts the image.
  Picture corner(RECT{101, 50, 110, 60});
  EXPECT_TRUE(KelCursorPainter::Draw(white, corner.area, corner.Bytes()));
  EXPECT_EQ(corner.At(101, 50), 0xFFFFFFFFu);
  EXPECT_EQ(corner.At(102, 51), 0xFFFFFFFFu);
  EXPECT_EQ(corner.At(103, 50), kGround);
  EXPECT_EQ(corner.At(101, 52), kGround);
  // A clip narrower than the picture.
  Picture clipped(RECT{90, 40, 110, 60});
  EXPECT_TRUE(KelCursorPainter::Draw(white, clipped.area, RECT{101, 0, 200, 200}, clipped.Bytes()));
  EXPECT_EQ(clipped.At(100, 50), kGround);
  EXPECT_EQ(clipped.At(101, 50), 0xFFFFFFFFu);
  // Wholly outside, an empty image or too few pixels: nothing drawn.
  Picture away(RECT{0, 0, 20, 20});
  EXPECT_FALSE(KelCursorPainter::Draw(white, away.area, away.Bytes()));
  KelCursorImage broken = white;
  broken.pixels.resize(5);
  EXPECT_FALSE(KelCursorPainter::Draw(broken, clipped.area, clipped.Bytes()));
  broken.width = 0;
  EXPECT_FALSE(KelCursorPainter::Draw(broken, clipped.area, clipped.Bytes()));
  for (uint32_t px : away.pixels) ASSERT_EQ(px, kGround);
}

}  // namespace
