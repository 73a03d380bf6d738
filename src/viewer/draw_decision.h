// How the image is put into the client area: at its own size or scaled,
// how large, and whether the client area is filled black first. Pure
// arithmetic, the same on every build.
#pragma once

#include <cstdint>

// Width and height of the image as last drawn, after scaling. They start
// at 0xFFFFFFFF, change on every draw and describe what is on the screen.
// The 1:1 path compares them as unsigned numbers, the scaled path as
// signed ones (so the start values read as -1 there).
extern uint32_t lastDrawnWidth;
extern uint32_t lastDrawnHeight;

enum DrawPath : int {
  DrawOneToOne = 0,  // BitBlt at the image's size
  DrawScaled = 1,    // StretchBlt to drawnWidth by drawnHeight
};

struct DrawDecision {
  DrawPath path;
  double factor;         // the scale factor; 1.0 on the 1:1 path
  int32_t drawnWidth;    // size of the drawn picture in the client area
  int32_t drawnHeight;
  bool clearFirst;       // fill the client area black before drawing
  uint32_t newLastWidth;  // what lastDrawnWidth and lastDrawnHeight become
  uint32_t newLastHeight;
};

// clientWidth and clientHeight are the right and bottom edges of the
// client rectangle; imageWidth and imageHeight the image's size; scaleMode
// a ScaleMode (an unknown value is taken as ShrinkToFit).
DrawDecision DecideDraw(int32_t clientWidth, int32_t clientHeight, int32_t imageWidth, int32_t imageHeight,
                        int32_t scaleMode, uint32_t lastWidth, uint32_t lastHeight);

// The window size for a wanted client size, in the two passes that
// SetClientSize makes.
struct WindowSize {
  int32_t width;
  int32_t height;
};

// The rectangle handed to AdjustWindowRect in the first pass: left 0,
// top 0, right width - 1, bottom height - 1.
struct EdgeRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
EdgeRect FirstEstimateRect(int32_t width, int32_t height);
// The outer size of the first pass from the rectangle AdjustWindowRect gave.
WindowSize FirstEstimateSize(const EdgeRect& adjusted);
// The second pass: the current outer size less the current client size plus
// the wanted one.
WindowSize CorrectedWindowSize(const EdgeRect& outer, const EdgeRect& client, int32_t width, int32_t height);
