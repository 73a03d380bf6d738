// DecideDraw: the image 1:1 or scaled to fit, at what size, black first or
// not; and the window sizes that give the client area an image's size.
#include "viewer/draw_decision.h"

#include <cmath>
#include <limits>

#if defined(__i386__) && !defined(__SSE2_MATH__)
#include <emmintrin.h>
#endif

#include "viewer/viewer_state.h"

// The scaled sizes are the exact products w x f and h x f carried with a
// 64-bit significand, as the x87 extended format holds them; rounding them
// to double first would draw some pictures one pixel larger.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended format");

uint32_t lastDrawnWidth = 0xFFFFFFFFu;
uint32_t lastDrawnHeight = 0xFFFFFFFFu;

namespace {

// The quotient correctly rounded to double, the same on every build. The
// i686 build does its arithmetic on the x87 unit, which divides to a 64-bit
// significand; rounding that to double afterwards lands one step off for
// some sizes (from about 2051 pixels), and the drawn size moves by a pixel.
// There the division is made in an SSE2 register, which rounds once, to
// double; the products below stay on the x87 unit with their 64 bits.
#if defined(__i386__) && !defined(__SSE2_MATH__)
__attribute__((target("sse2"))) double Quotient(int32_t numerator, int32_t denominator) {
  __m128d q = _mm_div_sd(_mm_cvtsi32_sd(_mm_setzero_pd(), numerator), _mm_cvtsi32_sd(_mm_setzero_pd(), denominator));
  return _mm_cvtsd_f64(q);
}
#else
double Quotient(int32_t numerator, int32_t denominator) {
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}
#endif

// Truncation toward zero, kept inside the 32-bit range (a zero-sized
// image gives an infinite or undefined product).
int32_t TruncateToInt32(long double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0L) return INT32_MAX;
  if (value <= -2147483648.0L) return INT32_MIN;
  return static_cast<int32_t>(value);
}

DrawDecision OneToOne(int32_t w, int32_t h, uint32_t lastWidth, uint32_t lastHeight) {
  DrawDecision d;
  d.path = DrawOneToOne;
  d.factor = 1.0;
  d.drawnWidth = w;
  d.drawnHeight = h;
  d.clearFirst = static_cast<uint32_t>(w) < lastWidth || static_cast<uint32_t>(h) < lastHeight;
  d.newLastWidth = static_cast<uint32_t>(w);
  d.newLastHeight = static_cast<uint32_t>(h);
  return d;
}

}  // namespace

DrawDecision DecideDraw(int32_t cw, int32_t ch, int32_t w, int32_t h, int32_t scaleMode, uint32_t lastWidth,
                        uint32_t lastHeight) {
  bool scaled;
  if (scaleMode == AlwaysFit) {
    scaled = true;
  } else if (scaleMode == NoScaling) {
    scaled = false;
  } else {
    scaled = !(static_cast<uint32_t>(w) <= static_cast<uint32_t>(cw) &&
               static_cast<uint32_t>(h) <= static_cast<uint32_t>(ch));
  }
  if (!scaled) return OneToOne(w, h, lastWidth, lastHeight);

  double across = Quotient(cw, w);
  double down = Quotient(ch, h);
  double f = down < across ? down : across;
  if (f == 1.0) return OneToOne(w, h, lastWidth, lastHeight);

  long double scaledWidth = static_cast<long double>(w) * static_cast<long double>(f);
  long double scaledHeight = static_cast<long double>(h) * static_cast<long double>(f);
  DrawDecision d;
  d.path = DrawScaled;
  d.factor = f;
  d.clearFirst = scaledWidth < static_cast<long double>(static_cast<int32_t>(lastWidth)) ||
                 scaledHeight < static_cast<long double>(static_cast<int32_t>(lastHeight));
  d.drawnWidth = TruncateToInt32(scaledWidth);
  d.drawnHeight = TruncateToInt32(scaledHeight);
  d.newLastWidth = static_cast<uint32_t>(d.drawnWidth);
  d.newLastHeight = static_cast<uint32_t>(d.drawnHeight);
  return d;
}

EdgeRect FirstEstimateRect(int32_t width, int32_t height) { return {0, 0, width - 1, height - 1}; }

WindowSize FirstEstimateSize(const EdgeRect& adjusted) {
  return {adjusted.right - adjusted.left + 1, adjusted.bottom - adjusted.top + 1};
}

WindowSize CorrectedWindowSize(const EdgeRect& outer, const EdgeRect& client, int32_t width, int32_t height) {
  return {(outer.right - outer.left) - (client.right - client.left) + width,
          (outer.bottom - outer.top) - (client.bottom - client.top) + height};
}
