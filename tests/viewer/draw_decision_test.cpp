// The drawing decision: path, factor, drawn size, clearing and the new last
// drawn size, over the cases that tell the readings and roundings apart.
#include "viewer/draw_decision.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "viewer/viewer_state.h"

namespace {

constexpr uint32_t kStart = 0xFFFFFFFFu;

struct DecisionCase {
  const char* what;
  int32_t cw, ch, w, h;
  int32_t mode;
  uint32_t lastW, lastH;
  DrawPath path;
  int32_t drawnW, drawnH;
  bool clear;
};

std::ostream& operator<<(std::ostream& out, const DecisionCase& c) { return out << c.what; }

class DecisionTable : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionTable, PathSizeClearingAndLastSize) {
  const DecisionCase& c = GetParam();
  DrawDecision d = DecideDraw(c.cw, c.ch, c.w, c.h, c.mode, c.lastW, c.lastH);
  EXPECT_EQ(d.path, c.path);
  EXPECT_EQ(d.drawnWidth, c.drawnW);
  EXPECT_EQ(d.drawnHeight, c.drawnH);
  EXPECT_EQ(d.clearFirst, c.clear);
  // What is on the screen afterwards is what was just drawn.
  EXPECT_EQ(d.newLastWidth, static_cast<uint32_t>(c.drawnW));
  EXPECT_EQ(d.newLastHeight, static_cast<uint32_t>(c.drawnH));
  if (d.path == DrawOneToOne) {
    EXPECT_EQ(d.factor, 1.0);
  }
}

// clang-format off
const DecisionCase kCases[] = {
  // First draws from the start values: 0xFFFFFFFF is above every width
  // unsigned, so a 1:1 draw clears; read signed it is -1, so a scaled one
  // does not.
  {"shrink, fits exactly, first draw", 640, 480, 640, 480, ShrinkToFit, kStart, kStart, DrawOneToOne, 640, 480, true},
  {"shrink, smaller image, first draw", 640, 480, 320, 240, ShrinkToFit, kStart, kStart, DrawOneToOne, 320, 240, true},
  {"shrink, larger image, first draw", 640, 480, 800, 600, ShrinkToFit, kStart, kStart, DrawScaled, 640, 480, false},
  {"fit, enlarged, first draw", 640, 480, 320, 240, AlwaysFit, kStart, kStart, DrawScaled, 640, 480, false},
  {"no scaling, larger image, first draw", 640, 480, 800, 600, NoScaling, kStart, kStart, DrawOneToOne, 800, 600, true},

  // The double nearest to 2/3 lies below it: 300 x f is just under 200.
  {"fit, 300x300 in 200x400", 200, 400, 300, 300, AlwaysFit, kStart, kStart, DrawScaled, 199, 199, false},
  // Clearing compares the unrounded product, not the truncated size.
  {"fit, 300x300, last 200 wide", 200, 400, 300, 300, AlwaysFit, 200, 199, DrawScaled, 199, 199, true},
  {"fit, 300x300, last 199 by 199", 200, 400, 300, 300, AlwaysFit, 199, 199, DrawScaled, 199, 199, false},

  // A factor of exactly 1.0 takes the 1:1 path and its unsigned rule.
  {"fit, 640x300 in 640x480, first draw", 640, 480, 640, 300, AlwaysFit, kStart, kStart, DrawOneToOne, 640, 300, true},
  {"fit, 640x300, same as last", 640, 480, 640, 300, AlwaysFit, 640, 300, DrawOneToOne, 640, 300, false},
  {"fit, 640x300, after 640x480", 640, 480, 640, 300, AlwaysFit, 640, 480, DrawOneToOne, 640, 300, true},

  // A last size above INT32_MAX: huge unsigned, negative signed.
  {"1:1 after a huge last size", 640, 480, 320, 240, NoScaling, 3000000000u, 10, DrawOneToOne, 320, 240, true},
  {"scaled after a huge last size", 640, 480, 320, 240, AlwaysFit, 3000000000u, 3000000000u, DrawScaled, 640, 480, false},

  // The same image on the same screen is not cleared again.
  {"1:1 redraw", 640, 480, 320, 240, ShrinkToFit, 320, 240, DrawOneToOne, 320, 240, false},
  {"1:1 smaller after larger", 640, 480, 320, 240, ShrinkToFit, 640, 480, DrawOneToOne, 320, 240, true},
  {"1:1 only narrower", 640, 480, 320, 480, NoScaling, 640, 240, DrawOneToOne, 320, 480, true},
  {"1:1 only lower", 640, 480, 640, 240, NoScaling, 320, 480, DrawOneToOne, 640, 240, true},
  {"1:1 larger after smaller", 640, 480, 640, 480, ShrinkToFit, 320, 240, DrawOneToOne, 640, 480, false},

  // A minimised window: factor 0, nothing visible, last size 0 by 0.
  {"shrink, zero client", 0, 0, 320, 240, ShrinkToFit, 640, 480, DrawScaled, 0, 0, true},
  {"fit, zero client", 0, 0, 320, 240, AlwaysFit, 640, 480, DrawScaled, 0, 0, true},
  {"no scaling, zero client", 0, 0, 320, 240, NoScaling, 640, 480, DrawOneToOne, 320, 240, true},
  {"shrink, zero client after zero", 0, 0, 320, 240, ShrinkToFit, 0, 0, DrawScaled, 0, 0, false},
  {"shrink, restored after zero", 640, 480, 320, 240, ShrinkToFit, 0, 0, DrawOneToOne, 320, 240, false},
  {"fit, restored after zero", 640, 480, 320, 240, AlwaysFit, 0, 0, DrawScaled, 640, 480, false},

  // The border dragged with the same image on show.
  {"fit, client grows", 800, 600, 320, 240, AlwaysFit, 640, 480, DrawScaled, 800, 600, false},
  {"fit, client shrinks", 400, 300, 320, 240, AlwaysFit, 640, 480, DrawScaled, 400, 300, true},
  {"fit, client shrinks to the image", 320, 240, 320, 240, AlwaysFit, 400, 300, DrawOneToOne, 320, 240, true},
  {"fit, client shrinks below the image", 160, 240, 320, 240, AlwaysFit, 320, 240, DrawScaled, 160, 120, true},
  {"fit, wide client, height decides", 1000, 300, 320, 240, AlwaysFit, 320, 240, DrawScaled, 400, 300, false},
  {"shrink, client shrinks below the image", 400, 300, 800, 600, ShrinkToFit, 640, 480, DrawScaled, 400, 300, true},
  {"shrink, client grows past the image", 1000, 800, 800, 600, ShrinkToFit, 640, 480, DrawOneToOne, 800, 600, false},
  // 640/700 and 480/500 are rounded down too: the fitting side ends one
  // pixel short of the client edge.
  {"shrink, only too wide", 640, 480, 700, 100, ShrinkToFit, kStart, kStart, DrawScaled, 639, 91, false},
  {"shrink, only too high", 640, 480, 100, 500, ShrinkToFit, kStart, kStart, DrawScaled, 95, 479, false},
  {"no scaling, client shrinks", 100, 100, 320, 240, NoScaling, 320, 240, DrawOneToOne, 320, 240, false},

  // From about 2051 pixels a quotient rounded to extended precision and
  // then to double lands one step off the correctly rounded one; the
  // products then cross a whole pixel and the clearing flips.
  {"fit, 2051 wide in 1840, last 1840x89", 1840, 2000, 2051, 100, AlwaysFit, 1840, 89, DrawScaled, 1839, 89, true},
  {"fit, 2051 wide in 115, first draw", 115, 2000, 2051, 100, AlwaysFit, kStart, kStart, DrawScaled, 114, 5, false},
  {"fit, 2055 wide in 1999", 1999, 2000, 2055, 100, AlwaysFit, kStart, kStart, DrawScaled, 1999, 97, false},
  {"fit, 2055 high in 1999", 2000, 1999, 100, 2055, AlwaysFit, kStart, kStart, DrawScaled, 97, 1999, false},

  // A scale mode the menu never sets behaves as ShrinkToFit.
  {"unknown mode, fits", 640, 480, 320, 240, 7, kStart, kStart, DrawOneToOne, 320, 240, true},
  {"unknown mode, too large", 640, 480, 800, 600, -1, kStart, kStart, DrawScaled, 640, 480, false},

  // A zero-sized image gives an infinite or undefined factor; the
  // drawn size stays 0 rather than an out-of-range conversion.
  {"fit, zero-sized image", 640, 480, 0, 0, AlwaysFit, kStart, kStart, DrawScaled, 0, 0, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, DecisionTable, ::testing::ValuesIn(kCases));

TEST(DrawFactor, IsTheSmallerQuotientAsADouble) {
  EXPECT_EQ(DecideDraw(640, 480, 800, 600, ShrinkToFit, kStart, kStart).factor, 0.8);
  EXPECT_EQ(DecideDraw(640, 480, 320, 240, AlwaysFit, kStart, kStart).factor, 2.0);
  EXPECT_EQ(DecideDraw(0, 0, 320, 240, AlwaysFit, kStart, kStart).factor, 0.0);
  EXPECT_EQ(DecideDraw(1000, 300, 320, 240, AlwaysFit, kStart, kStart).factor, 1.25);
  double twoThirds = DecideDraw(200, 400, 300, 300, AlwaysFit, kStart, kStart).factor;
  EXPECT_EQ(twoThirds, 200.0 / 300.0);
  EXPECT_LT(static_cast<long double>(twoThirds) * 3.0L, 2.0L);
}

TEST(DrawFactor, ProductRoundedToDoubleWouldBeOnePixelLarger) {
  // The reason for the extended products: in double, 300 x f rounds up to
  // exactly 200.
  volatile double f = 200.0 / 300.0;
  volatile double rounded = 300.0 * f;
  EXPECT_EQ(rounded, 200.0);
  EXPECT_EQ(DecideDraw(200, 400, 300, 300, AlwaysFit, kStart, kStart).drawnWidth, 199);
}

TEST(LastDrawnSize, StartsAtAllOnes) {
  EXPECT_EQ(lastDrawnWidth, 0xFFFFFFFFu);
  EXPECT_EQ(lastDrawnHeight, 0xFFFFFFFFu);
}

// A window whose real frame is wider than the estimate's (the sizing
// border): the first pass leaves the client area too small, the second
// makes it exact.
TEST(ClientSizePasses, CorrectionMeasuresTheRealFrame) {
  EdgeRect first = FirstEstimateRect(640, 480);
  EXPECT_EQ(first.left, 0);
  EXPECT_EQ(first.top, 0);
  EXPECT_EQ(first.right, 639);
  EXPECT_EQ(first.bottom, 479);

  // The estimate's frame: 3 pixels each side, caption and menu 41 on top.
  EdgeRect adjusted = {first.left - 3, first.top - 41, first.right + 3, first.bottom + 3};
  WindowSize estimate = FirstEstimateSize(adjusted);
  EXPECT_EQ(estimate.width, 646);
  EXPECT_EQ(estimate.height, 524);

  // The real frame: 4 more pixels each side and a taller menu bar.
  const int32_t frameWidth = 14, frameHeight = 60;
  const int32_t x = 100, y = 50;
  EdgeRect outer = {x, y, x + estimate.width, y + estimate.height};
  EdgeRect client = {0, 0, estimate.width - frameWidth, estimate.height - frameHeight};
  ASSERT_NE(client.right, 640);

  WindowSize corrected = CorrectedWindowSize(outer, client, 640, 480);
  EXPECT_EQ(corrected.width - frameWidth, 640);
  EXPECT_EQ(corrected.height - frameHeight, 480);
}

}  // namespace
