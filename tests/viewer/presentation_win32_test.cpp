// Drawing and sizing in a real window under Wine: the pixels are read back
// from the window's client area.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "image/image_record.h"
#include "base/text.h"
#include "support/bmp_builder.h"
#include "viewer/draw_decision.h"
#include "viewer/presentation.h"
#include "viewer/viewer_state.h"

namespace {

const char kClassName[] = "Q4VPresentationTest";
// Stays null except in the paint test, so paint messages that arrive while a window is being made
// or resized fall through to the default procedure and do not disturb the pixels under test.
ImageRecord* PaintedRecord = nullptr;  // what WM_PAINT draws, when set

// Checks the depth as well as the pointer, because a depth of 0 means no image is loaded. In that
// case DefWindowProcA answers WM_PAINT, erasing with the class brush and validating the area.
LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT && PaintedRecord != nullptr && PaintedRecord->depth != 0) {
    PaintWindow(window, PaintedRecord);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Drains what is queued and returns. PeekMessageA gives 0 on an empty queue, where GetMessageA
// would block the test.
void PumpMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

// An RGBQUAD stores blue first and a COLORREF holds red in its low byte, so palette entries need
// this conversion before they can be compared with GetPixel results.
COLORREF Rgb(const RGBQUAD& q) { return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue); }

// A 24-bit bottom-up image whose pixel (x, y), y from the top, is
// colourAt(x, y).
std::vector<uint8_t> Image24(int32_t width, int32_t height, const std::function<COLORREF(int, int)>& colourAt) {
  return PaintedBmp24(width, height, [&colourAt](int x, int y) {
    COLORREF c = colourAt(x, y);
    // Packs red into the high byte, the reverse of COLORREF: RGB(200, 30, 40) becomes 0xC81E28.
    return static_cast<uint32_t>(GetRValue(c)) << 16 | static_cast<uint32_t>(GetGValue(c)) << 8 | GetBValue(c);
  });
}

std::vector<uint8_t> Solid24(int32_t width, int32_t height, COLORREF colour) {
  return Image24(width, height, [colour](int, int) { return colour; });
}

const COLORREF kTopLeft = RGB(200, 30, 40);
const COLORREF kTopRight = RGB(20, 180, 60);
const COLORREF kBottomLeft = RGB(30, 60, 220);
const COLORREF kBottomRight = RGB(240, 240, 20);
const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kBlack = RGB(0, 0, 0);

// Four quadrants of distinct colours.
std::vector<uint8_t> Quadrants(int32_t width, int32_t height) {
  return Image24(width, height, [width, height](int x, int y) {
    // Integer halves give the first pixel of the right and bottom parts: 32 and 24 for 64 by 48,
    // 500 and 400 for 1000 by 800.
    bool right = x >= width / 2, bottom = y >= height / 2;
    return bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
  });
}

// Each test gets a fresh window with a 640 by 480 client area and an empty record. A test usually
// loads an image, draws it and reads single pixels back; filling the client first with a colour of
// its own shows whether the draw cleared around the picture.
class PresentationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = TestWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // Erased areas come out black, which is why the tests look for kBlack where clearing is
    // expected.
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kClassName;
    RegisterClassA(&windowClass);
  }

  void SetUp() override {
    // The menu bar takes height outside the client area, so the exact-size checks also cover a
    // window that has one. The window owns the menu, and DestroyWindow frees it.
    HMENU menu = CreateMenu();
    AppendMenuA(menu, MF_STRING, 100, "F");
    window_ = CreateWindowA(kClassName, "presentation", WS_OVERLAPPEDWINDOW, 40, 40, 640, 480, nullptr, menu,
                            GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    PumpMessages();
    // CreateWindowA took 640 by 480 as the outer size, frame and menu included, so the client area
    // is still smaller at this point.
    SetClientSize(window_, 640, 480);
    PumpMessages();
    memset(&record_, 0, sizeof record_);
    // Settings and the last drawn size are globals that outlive a test, so they are reset here.
    // With the largest unsigned value as the last size, a first 1:1 picture counts as smaller and
    // clears.
    Settings = {0, ShrinkToFit};
    lastDrawnWidth = 0xFFFFFFFFu;
    lastDrawnHeight = 0xFFFFFFFFu;
  }

  void TearDown() override {
    // Goes first, since destroying the window and pumping can still dispatch messages, and none
    // may paint a released record. The surface is released while its window still exists.
    PaintedRecord = nullptr;
    ReleaseSurface(window_, &record_);
    DestroyWindow(window_);
    PumpMessages();
  }

  // May be called again on a record that already holds an image. A failed assertion leaves only
  // this helper, and the calling test carries on.
  void Load(const std::vector<uint8_t>& bmp) {
    ASSERT_EQ(ZBmake2(window_, &record_, bmp.data(), bmp.size(), 0), 1);
  }

  SIZE ClientSize() {
    RECT r;
    GetClientRect(window_, &r);
    return {r.right - r.left, r.bottom - r.top};
  }

  // The client area painted one colour, so that what a draw leaves alone
  // can be told from what it clears.
  void FillClient(COLORREF colour) {
    HDC dc = GetDC(window_);
    RECT r;
    GetClientRect(window_, &r);
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    ReleaseDC(window_, dc);
  }

  // Probes must lie inside the visible client area, as GetPixel returns CLR_INVALID for a clipped
  // point.
  COLORREF PixelAt(int x, int y) {
    HDC dc = GetDC(window_);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(window_, dc);
    return c;
  }

  HWND window_ = nullptr;
  ImageRecord record_;
};

TEST_F(PresentationTest, ClientSizeIsExact) {
  SIZE size = ClientSize();
  EXPECT_EQ(size.cx, 640);
  EXPECT_EQ(size.cy, 480);

  RECT before;
  GetWindowRect(window_, &before);
  for (SIZE wanted : {SIZE{320, 200}, SIZE{1000, 700}, SIZE{641, 479}}) {
    SetClientSize(window_, wanted.cx, wanted.cy);
    size = ClientSize();
    EXPECT_EQ(size.cx, wanted.cx);
    EXPECT_EQ(size.cy, wanted.cy);
    RECT after;
    GetWindowRect(window_, &after);
    EXPECT_EQ(after.left, before.left);  // the window keeps its place
    EXPECT_EQ(after.top, before.top);
  }
}

TEST_F(PresentationTest, FitWindowToImageFollowsOnlyWhenAsked) {
  Load(Solid24(300, 200, kWhite));
  FitWindowToImage(window_, &record_);
  EXPECT_EQ(ClientSize().cx, 640);  // followImage 0: the window keeps its size

  Settings.followImage = 1;
  FitWindowToImage(window_, &record_);
  SIZE size = ClientSize();
  EXPECT_EQ(size.cx, 300);
  EXPECT_EQ(size.cy, 200);

  ImageRecord empty;
  memset(&empty, 0, sizeof empty);
  // A size is set but the depth stays 0. If the size alone counted, the client would become 500
  // wide instead of staying at 300.
  empty.width = 500;
  empty.height = 400;
  FitWindowToImage(window_, &empty);  // no image loaded: nothing
  EXPECT_EQ(ClientSize().cx, 300);
}

TEST_F(PresentationTest, OneToOneAtTheTopLeftAndFirstDrawClears) {
  Load(Quadrants(64, 48));
  FillClient(kWhite);
  DrawImage(window_, &record_);
  EXPECT_EQ(PixelAt(0, 0), kTopLeft);
  EXPECT_EQ(PixelAt(63, 0), kTopRight);
  EXPECT_EQ(PixelAt(0, 47), kBottomLeft);
  EXPECT_EQ(PixelAt(63, 47), kBottomRight);
  // The first 1:1 draw clears: the white is gone outside the image.
  EXPECT_EQ(PixelAt(64, 0), kBlack);
  EXPECT_EQ(PixelAt(0, 48), kBlack);
  EXPECT_EQ(PixelAt(639, 479), kBlack);
  EXPECT_EQ(lastDrawnWidth, 64u);
  EXPECT_EQ(lastDrawnHeight, 48u);
}

TEST_F(PresentationTest, SmallerPictureClearsFirstAndTheSameSizeDoesNot) {
  Load(Solid24(200, 150, kWhite));
  DrawImage(window_, &record_);
  EXPECT_EQ(PixelAt(150, 100), kWhite);

  // The same size again: nothing else is touched.
  FillClient(kTopRight);
  Load(Solid24(200, 150, kTopLeft));
  DrawImage(window_, &record_);
  EXPECT_EQ(PixelAt(199, 149), kTopLeft);
  EXPECT_EQ(PixelAt(300, 300), kTopRight);

  // Narrower only: cleared, so the larger picture's rest is gone.
  Load(Solid24(100, 150, kBottomLeft));
  // Only the width shrinks, from 200 to 100, while the height stays 150: one smaller side is
  // enough to clear.
  DrawImage(window_, &record_);
  EXPECT_EQ(PixelAt(99, 149), kBottomLeft);
  EXPECT_EQ(PixelAt(150, 100), kBlack);
  EXPECT_EQ(PixelAt(300, 300), kBlack);

  // Larger: drawn over what is there, no clearing.
  FillClient(kTopRight);
  Load(Solid24(120, 160, kBottomRight));
  DrawImage(window_, &record_);
  EXPECT_EQ(PixelAt(119, 159), kBottomRight);
  EXPECT_EQ(PixelAt(300, 300), kTopRight);
}

TEST_F(PresentationTest, AlwaysFitScalesUpAndDown) {
  Settings.scaleMode = AlwaysFit;
  Load(Quadrants(64, 48));  // f = 10
  // Both ratios, 640/64 and 480/48, are 10, so the picture fills the client. The quadrants meet at
  // x 320 and y 240, and the inner probes sit at quadrant centres, away from the scaled edges.
  DrawImage(window_, &record_);
  EXPECT_EQ(PixelAt(0, 0), kTopLeft);
  EXPECT_EQ(PixelAt(160, 120), kTopLeft);
  EXPECT_EQ(PixelAt(480, 120), kTopRight);
  EXPECT_EQ(PixelAt(160, 360), kBottomLeft);
  EXPECT_EQ(PixelAt(480, 360), kBottomRight);
  EXPECT_EQ(PixelAt(639, 479), kBottomRight);
  EXPECT_EQ(lastDrawnWidth, 640u);
  EXPECT_EQ(lastDrawnHeight, 480u);

  Load(Quadrants(1280, 960));  // f = 0.5
  DrawImage(window_, &record_);
  EXPECT_EQ(PixelAt(160, 120), kTopLeft);
  EXPECT_EQ(PixelAt(480, 120), kTopRight);
  EXPECT_EQ(PixelAt(160, 360), kBottomLeft);
  EXPECT_EQ(PixelAt(480, 360), kBottomRight);
}

TEST_F(PresentationTest, ScaledPictureSmallerThanTheLastClearsFirst) {
  Settings.scaleMode = AlwaysFit;
  Load(Solid24(64, 48, kWhite));
  DrawImage(window_, &record_);  // 640 by 480
  ASSERT_EQ(PixelAt(600, 10), kWhite);

  // f is the double next below 4.8: 479 by 479.
  Load(Solid24(100, 100, kTopLeft));
  // The smaller of 640/100 and 480/100 decides. A factor a hair under 4.8 makes 100 times f fall
  // just short of 480, and the fraction is dropped, leaving 479.
  DrawImage(window_, &record_);
  EXPECT_EQ(PixelAt(478, 478), kTopLeft);
  EXPECT_EQ(PixelAt(600, 10), kBlack);
  EXPECT_EQ(PixelAt(479, 479), kBlack);
  EXPECT_EQ(lastDrawnWidth, 479u);
  EXPECT_EQ(lastDrawnHeight, 479u);
}

TEST_F(PresentationTest, ExtendedProductsDrawOnePixelShort) {
  // 300 by 300 in 200 by 400: f lies just below 2/3, 199 by 199 drawn.
  SetClientSize(window_, 200, 400);
  FillClient(kWhite);
  Settings.scaleMode = AlwaysFit;
  Load(Solid24(300, 300, kTopLeft));
  DrawImage(window_, &record_);
  // The width ratio 200/300 is the smaller one. Rounding to nearest would give 200, so this pins
  // the truncation.
  EXPECT_EQ(lastDrawnWidth, 199u);
  EXPECT_EQ(lastDrawnHeight, 199u);
  EXPECT_EQ(PixelAt(198, 198), kTopLeft);
  EXPECT_EQ(PixelAt(199, 100), kWhite);  // first scaled draw: no clearing
  EXPECT_EQ(PixelAt(100, 199), kWhite);
}

TEST_F(PresentationTest, NoScalingCutsALargeImage) {
  Settings.scaleMode = NoScaling;
  Load(Quadrants(1000, 800));
  DrawImage(window_, &record_);
  EXPECT_EQ(PixelAt(0, 0), kTopLeft);
  EXPECT_EQ(PixelAt(499, 399), kTopLeft);
  EXPECT_EQ(PixelAt(500, 0), kTopRight);
  EXPECT_EQ(PixelAt(639, 479), kBottomRight);
  // The recorded width is that of the whole picture, not the 640 pixels that fit in the client.
  EXPECT_EQ(lastDrawnWidth, 1000u);
}

TEST_F(PresentationTest, PalettedImagesShowTheirColours) {
  for (uint16_t bits : {uint16_t{8}, uint16_t{4}}) {
    SCOPED_TRACE(bits);
    BmpSpec bmpSpec = PlainBmpSpec(8, 2, bits);
    int entries = 1 << bits;
    for (int i = 0; i < entries; i++) {
      // Fields run blue, green, red, and green wraps at a byte: entry 200 has blue 55, green 1400
      // mod 256 = 120 and red 100.
      bmpSpec.colors.push_back({static_cast<BYTE>(255 - i), static_cast<BYTE>(7 * i), static_cast<BYTE>(100 + i % 50), 0});
    }
    // Top row (stored last): indices 0..7; bottom row: 8..15 (8-bit) or
    // 15..8 reversed (4-bit).
    uint32_t row = BmpRowSize(8, bits);
    // The zero fill matters for the 4-bit case, which ORs two pixels into each byte.
    bmpSpec.pixels.assign(row * 2, 0);
    std::vector<int> top = {0, 1, 2, 3, 4, 5, 6, 7}, bottom = {15, 14, 13, 12, 11, 10, 9, 8};
    // Indices above 15 reach palette entries that a 4-bit image cannot have.
    if (bits == 8) bottom = {8, 200, 31, 255, 128, 64, 99, 17};
    for (int x = 0; x < 8; x++) {
      if (bits == 8) {
        bmpSpec.pixels[row + x] = static_cast<uint8_t>(top[x]);
        bmpSpec.pixels[x] = static_cast<uint8_t>(bottom[x]);
      } else {
        // The left pixel of a pair takes the high four bits: indices 2 and 3 share byte 1 of the
        // row as 0x23.
        bmpSpec.pixels[row + x / 2] |= static_cast<uint8_t>(top[x] << (x % 2 ? 0 : 4));
        bmpSpec.pixels[x / 2] |= static_cast<uint8_t>(bottom[x] << (x % 2 ? 0 : 4));
      }
    }
    Load(MakeBmp(bmpSpec));
    ASSERT_NE(record_.palette, nullptr);
    DrawImage(window_, &record_);
    for (int x = 0; x < 8; x++) {
      EXPECT_EQ(PixelAt(x, 0), Rgb(bmpSpec.colors[top[x]])) << "top " << x;
      EXPECT_EQ(PixelAt(x, 1), Rgb(bmpSpec.colors[bottom[x]])) << "bottom " << x;
    }
    // The memory context gets its own palette back.
    EXPECT_NE(GetCurrentObject(record_.memoryDc, OBJ_PAL), record_.palette);
  }
}

TEST_F(PresentationTest, PaintRequestDrawsTheImage) {
  Load(Quadrants(64, 48));
  PaintedRecord = &record_;
  FillClient(kWhite);
  InvalidateRect(window_, nullptr, TRUE);
  // Sends WM_PAINT straight to the window procedure before returning, so the pixels can be read at
  // once without pumping.
  UpdateWindow(window_);
  EXPECT_EQ(PixelAt(0, 0), kTopLeft);
  EXPECT_EQ(PixelAt(63, 47), kBottomRight);
  EXPECT_EQ(PixelAt(100, 100), kBlack);  // the class brush erased the rest
}

TEST_F(PresentationTest, NothingLoadedDrawsNothing) {
  FillClient(kWhite);
  // The zeroed record has depth 0, so the draw must neither clear the white nor update the last
  // drawn size.
  DrawImage(window_, &record_);
  EXPECT_EQ(PixelAt(0, 0), kWhite);
  EXPECT_EQ(lastDrawnWidth, 0xFFFFFFFFu);
}

}  // namespace
