// Drawing and window sizing with USER32 and GDI32. The decisions come
// from draw_decision.cpp; this file carries them out.
#include <windows.h>

#include "viewer/draw_decision.h"
#include "viewer/presentation.h"

namespace {

// The frame of the first estimate: a captioned pop-up window with a system
// menu and a minimise box. It lacks the sizing border of the real window,
// so the correction pass measures the real frame.
constexpr DWORD kEstimateStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// With these flags SetWindowPos ignores the 0, 0 position and the null insert-after handle that
// SetClientSize passes.
constexpr UINT kResizeFlags = SWP_NOMOVE | SWP_NOZORDER;

EdgeRect ToEdges(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

int DrawImage(HWND window, ImageRecord* record) {
  HDC context = GetDC(window);
  // Depth 0 marks a record without an image: nothing is drawn and the last drawn size stays, but
  // the context from GetDC still has to be released.
  if (record->depth == 0) {
    ReleaseDC(window, context);
    return 1;
  }
  HPALETTE replacedOnWindow = nullptr;
  HPALETTE replacedOnMemory = nullptr;
  bool withPalette = record->palette != nullptr;
  if (withPalette) {
    replacedOnWindow = SelectPalette(context, record->palette, FALSE);
    RealizePalette(context);
    replacedOnMemory = SelectPalette(record->memoryDc, record->palette, FALSE);
    RealizePalette(record->memoryDc);
  }

  RECT client;
  GetClientRect(window, &client);
  // GetClientRect sets left and top to 0, so right and bottom are the client width and height.
  DrawDecision decision = DecideDraw(client.right, client.bottom, record->width, record->height,
                                     Settings.scaleMode, lastDrawnWidth, lastDrawnHeight);
  if (decision.clearFirst) FillRect(context, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  if (decision.path == DrawOneToOne) {
    BitBlt(context, 0, 0, record->width, record->height, record->memoryDc, 0, 0, SRCCOPY);
  } else {
    StretchBlt(context, 0, 0, decision.drawnWidth, decision.drawnHeight, record->memoryDc, 0, 0,
               record->width, record->height, SRCCOPY);
  }
  // The next call hands these to DecideDraw as the size drawn last.
  lastDrawnWidth = decision.newLastWidth;
  lastDrawnHeight = decision.newLastHeight;

  if (withPalette) {
    // Neither context keeps the record's palette selected after the draw. A null handle means
    // SelectPalette failed, so there is nothing to put back.
    if (replacedOnWindow != nullptr) SelectPalette(context, replacedOnWindow, FALSE);
    if (replacedOnMemory != nullptr) SelectPalette(record->memoryDc, replacedOnMemory, FALSE);
  }
  ReleaseDC(window, context);
  return 1;
}

int PaintWindow(HWND window, ImageRecord* record) {
  PAINTSTRUCT paint;
  // BeginPaint validates the update region; without it Windows would keep sending WM_PAINT. Any
  // background erase happens inside it, so it must precede the drawing. DrawImage gets its own
  // context, which is not clipped to the update region.
  BeginPaint(window, &paint);
  DrawImage(window, record);
  EndPaint(window, &paint);
  return 1;
}

void SetClientSize(HWND window, int width, int height) {
  EdgeRect estimate = FirstEstimateRect(width, height);
  RECT rectangle = {estimate.left, estimate.top, estimate.right, estimate.bottom};
  // TRUE allows for a menu bar of one row. A menu that wraps in a narrow window takes more, which
  // only the measurement after the first resize can show.
  AdjustWindowRect(&rectangle, kEstimateStyle, TRUE);
  WindowSize first = FirstEstimateSize(ToEdges(rectangle));
  SetWindowPos(window, nullptr, 0, 0, first.width, first.height, kResizeFlags);

  RECT client;
  RECT outer;
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  WindowSize corrected = CorrectedWindowSize(ToEdges(outer), ToEdges(client), width, height);
  SetWindowPos(window, nullptr, 0, 0, corrected.width, corrected.height, kResizeFlags);
}

int FitWindowToImage(HWND window, ImageRecord* record) {
  if (Settings.followImage == 1 && record->depth != 0) SetClientSize(window, record->width, record->height);
  return 1;
}
