// window_probe.exe: looks at the running viewer from another process, for
// the end-to-end tests. Finds the main window by its class and reads what
// a user sees: the title, the client size, the client pixels and the
// message boxes the viewer shows. Texts are printed as the window holds
// them (code page 932); the driver converts them.
//   window_probe title
//   window_probe wait-title TEXT [MS]   until the title is TEXT; 1 if not
//   window_probe wait-title-i TEXT [MS] the same, letter case aside
//   window_probe client                 client width and height
//   window_probe close                  asks the viewer to close, as its close
//                                       box does (WM_CLOSE)
//   window_probe pixel X Y              RRGGBB of a client pixel
//   window_probe extent                 bounding box of the non-black client
//                                       pixels: LEFT TOP RIGHT BOTTOM COUNT
//   window_probe capture FILE.bmp       the client area as a 24-bit BMP
//   window_probe wait-box [MS]          the next message box of the viewer:
//                                       prints CAPTION|TEXT|ICON and presses OK
//   window_probe boxes                  how many message boxes are open now
//   window_probe wait-window TITLE [MS] until a top-level window of the
//                                       viewer has TITLE (a dialog); 1 if not
//   window_probe field TITLE [TEXT]     the text in the file name field of the
//                                       viewer's dialog TITLE; with TEXT,
//                                       sets it first (to clear leftovers)
//   window_probe wait-field TITLE TEXT [MS]  until that field holds TEXT;
//                                       prints what it holds; 1 if not
//   window_probe wait-gone TITLE [MS]   until no window of the viewer has
//                                       TITLE; 1 if one still has
//   window_probe wait-extent "L T R B" [MS]  until the drawn extent is that;
//                                       prints the last one read; 1 if not
//   window_probe wait-client "W H" [MS] until the client size is that; prints
//                                       the last one read; 1 if not
//   window_probe wait-menu open|closed [MS]  until a pop-up menu of the viewer
//                                       is up (open), or until none is and
//                                       the menu bar is left too (closed)
//   window_probe wait-focus [TITLE] [MS]  until the viewer (or its dialog
//                                       TITLE, with the keyboard focus in its
//                                       file name field) is the foreground
//                                       window, where keys go
// Every wait-* command polls what it waits for: the driver waits for the
// effect of each step instead of sleeping.
// The viewer is the window of class "Q4V Load" in a process of
// q4vload.exe. Exit code 0 on success, 1 when the thing looked for is not there, 2 on
// bad usage.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/bmp_builder.h"

namespace {

// Whether w belongs to a process running q4vload.exe: other test programs
// make windows of the same class in the same Wine session.
bool IsViewerProcess(HWND w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) return false;
  char path[MAX_PATH] = "";
  DWORD n = GetModuleFileNameExA(process, nullptr, path, sizeof path);
  CloseHandle(process);
  const char kExe[] = "q4vload.exe";
  const size_t k = sizeof kExe - 1;
  return n >= k && lstrcmpiA(path + n - k, kExe) == 0;
}

HWND FindViewer() {
  for (HWND w = FindWindowExA(nullptr, nullptr, "Q4V Load", nullptr); w;
       w = FindWindowExA(nullptr, w, "Q4V Load", nullptr))
    if (IsViewerProcess(w)) return w;
  return nullptr;
}

HWND WaitForViewer(DWORD ms) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND w = FindViewer();
    if (w || GetTickCount() - start > ms) return w;
    Sleep(50);
  }
}

std::string WindowText(HWND w) {
  char text[2048];
  int n = GetWindowTextA(w, text, sizeof text);
  return std::string(text, n > 0 ? n : 0);
}

std::string ClassName(HWND w) {
  char name[256];
  int n = GetClassNameA(w, name, sizeof name);
  return std::string(name, n > 0 ? n : 0);
}

struct TopLevelSearch {
  DWORD process;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<TopLevelSearch*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == s->process && IsWindowVisible(w)) s->found.push_back(w);
  return TRUE;
}

// The visible top-level windows of the viewer's process.
std::vector<HWND> ViewerWindows(HWND viewer) {
  TopLevelSearch s{0, {}};
  GetWindowThreadProcessId(viewer, &s.process);
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::vector<HWND> MessageBoxes(HWND viewer) {
  std::vector<HWND> boxes;
  for (HWND w : ViewerWindows(viewer))
    if (w != viewer && ClassName(w) == "#32770" && GetDlgItem(w, IDOK) != nullptr &&
        GetDlgItem(w, 0xFFFF) != nullptr)
      boxes.push_back(w);
  return boxes;
}

// A message box's error icon is a static control holding an icon.
bool HasIcon(HWND box) {
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (ClassName(c) == "Static" && (GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
      return true;
  return false;
}

struct Client {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;  // top row first, 3 bytes a pixel, no padding
};

Client ReadClient(HWND viewer) {
  Client c;
  RECT r;
  GetClientRect(viewer, &r);
  c.width = r.right - r.left;
  c.height = r.bottom - r.top;
  if (c.width <= 0 || c.height <= 0) return c;

  HDC screen = GetDC(viewer);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = c.width;
  info.bmiHeader.biHeight = -c.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, c.width, c.height, screen, 0, 0, SRCCOPY);
  GdiFlush();
  c.bgr.resize(static_cast<size_t>(c.width) * c.height * 3);
  const uint8_t* src = static_cast<const uint8_t*>(bits);
  for (size_t i = 0; i < static_cast<size_t>(c.width) * c.height; ++i) {
    c.bgr[i * 3] = src[i * 4];
    c.bgr[i * 3 + 1] = src[i * 4 + 1];
    c.bgr[i * 3 + 2] = src[i * 4 + 2];
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(viewer, screen);
  return c;
}

bool WriteBmp24(const char* path, const Client& c) {
  BmpSpec bmpSpec = PlainBmpSpec(c.width, c.height, 24);
  const uint32_t stride = BmpRowSize(c.width, 24);
  bmpSpec.pixels.assign(static_cast<size_t>(stride) * c.height, 0);
  for (int y = 0; y < c.height; ++y) {
    const uint8_t* row = &c.bgr[static_cast<size_t>(y) * c.width * 3];
    std::copy(row, row + c.width * 3, &bmpSpec.pixels[static_cast<size_t>(c.height - 1 - y) * stride]);
  }
  const std::vector<uint8_t> out = MakeBmp(bmpSpec);
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

BOOL CALLBACK FindEdit(HWND w, LPARAM p) {
  if (ClassName(w) == "Edit" && IsWindowVisible(w)) {
    *reinterpret_cast<HWND*>(p) = w;
    return FALSE;
  }
  return TRUE;
}

// The dialog's one visible edit control: the file name field (the other
// fields of the file dialogs are lists).
HWND FileNameField(HWND dialog) {
  HWND edit = nullptr;
  EnumChildWindows(dialog, FindEdit, reinterpret_cast<LPARAM>(&edit));
  return edit;
}

HWND ViewerWindowTitled(HWND viewer, const char* title) {
  for (HWND w : ViewerWindows(viewer))
    if (w != viewer && WindowText(w) == title) return w;
  return nullptr;
}

// A pop-up menu of the viewer is up: a top-level window of the menu class.
bool MenuOpen(HWND viewer) {
  for (HWND w : ViewerWindows(viewer))
    if (ClassName(w) == "#32768") return true;
  return false;
}

// The viewer's thread is in menu mode: a pop-up is up, or the menu bar
// still holds an item after Escape closed its pop-up.
bool InMenuMode(HWND viewer) {
  GUITHREADINFO info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(viewer, nullptr), &info)) return false;
  return (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE)) != 0;
}

// The window where keys typed now go, and the window in it that has the
// keyboard focus.
bool Foreground(HWND* window, HWND* focus) {
  *window = GetForegroundWindow();
  if (!*window) return false;
  GUITHREADINFO info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(*window, nullptr), &info)) return false;
  *focus = info.hwndFocus;
  return true;
}

std::string FieldText(HWND field) {
  // GetWindowTextA does not ask a window of another process for its
  // text; WM_GETTEXT does.
  char text[2048] = "";
  SendMessageA(field, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

// Polls done() every 50 ms for up to ms milliseconds: 0 once it holds,
// 1 when the time is up.
template <class Done>
int WaitFor(DWORD ms, Done done) {
  DWORD start = GetTickCount();
  for (;;) {
    if (done()) return 0;
    if (GetTickCount() - start > ms) return 1;
    Sleep(50);
  }
}

// LEFT TOP RIGHT BOTTOM of the non-black client pixels ("0 0 0 0" when
// there are none), and how many there are.
std::string Extent(HWND viewer, long* count) {
  Client c = ReadClient(viewer);
  int left = c.width, top = c.height, right = 0, bottom = 0;
  *count = 0;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const uint8_t* p = &c.bgr[(static_cast<size_t>(y) * c.width + x) * 3];
      if (p[0] | p[1] | p[2]) {
        ++*count;
        if (x < left) left = x;
        if (y < top) top = y;
        if (x + 1 > right) right = x + 1;
        if (y + 1 > bottom) bottom = y + 1;
      }
    }
  if (*count == 0) left = top = 0;
  char box[64];
  std::snprintf(box, sizeof box, "%d %d %d %d", left, top, right, bottom);
  return box;
}

int Usage() {
  std::fprintf(stderr, "usage: window_probe title|wait-title|client|pixel|extent|capture|"
                       "wait-box|boxes|wait-window|field|wait-field|wait-gone|wait-extent|"
                       "wait-client|wait-menu|wait-focus ...\n");
  return 2;
}

DWORD Ms(int argc, char** argv, int index, DWORD fallback) {
  return argc > index ? static_cast<DWORD>(std::strtoul(argv[index], nullptr, 10)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  HWND viewer = WaitForViewer(10000);
  if (!viewer) {
    std::fprintf(stderr, "window_probe: no window of class \"Q4V Load\"\n");
    return 1;
  }

  if (command == "title") {
    std::printf("%s\n", WindowText(viewer).c_str());
    return 0;
  }
  if ((command == "wait-title" || command == "wait-title-i") && argc >= 3) {
    const bool anyCase = command == "wait-title-i";
    DWORD ms = Ms(argc, argv, 3, 10000), start = GetTickCount();
    std::string title;
    for (;;) {
      title = WindowText(viewer);
      if (anyCase ? lstrcmpiA(title.c_str(), argv[2]) == 0 : title == argv[2]) break;
      if (GetTickCount() - start > ms) {
        std::printf("%s\n", title.c_str());
        return 1;
      }
      Sleep(50);
    }
    std::printf("%s\n", title.c_str());
    return 0;
  }
  if (command == "close") return PostMessageA(viewer, WM_CLOSE, 0, 0) ? 0 : 1;
  if (command == "client") {
    RECT r;
    GetClientRect(viewer, &r);
    std::printf("%ld %ld\n", r.right - r.left, r.bottom - r.top);
    return 0;
  }
  if (command == "pixel" && argc == 4) {
    Client c = ReadClient(viewer);
    int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    if (x < 0 || y < 0 || x >= c.width || y >= c.height) return 1;
    const uint8_t* p = &c.bgr[(static_cast<size_t>(y) * c.width + x) * 3];
    std::printf("%02X%02X%02X\n", p[2], p[1], p[0]);
    return 0;
  }
  if (command == "extent") {
    long count = 0;
    std::string box = Extent(viewer, &count);
    std::printf("%s %ld\n", box.c_str(), count);
    return 0;
  }
  if (command == "wait-extent" && argc >= 3) {
    long count = 0;
    std::string box;
    int rc = WaitFor(Ms(argc, argv, 3, 10000), [&] { return (box = Extent(viewer, &count)) == argv[2]; });
    std::printf("%s %ld\n", box.c_str(), count);
    return rc;
  }
  if (command == "wait-client" && argc >= 3) {
    char size[64] = "";
    int rc = WaitFor(Ms(argc, argv, 3, 10000), [&] {
      RECT r;
      GetClientRect(viewer, &r);
      std::snprintf(size, sizeof size, "%ld %ld", r.right - r.left, r.bottom - r.top);
      return std::strcmp(size, argv[2]) == 0;
    });
    std::printf("%s\n", size);
    return rc;
  }
  if (command == "wait-menu" && argc >= 3) {
    const bool open = std::strcmp(argv[2], "open") == 0;
    if (!open && std::strcmp(argv[2], "closed") != 0) return Usage();
    return WaitFor(Ms(argc, argv, 3, 10000), [&] {
      return open ? MenuOpen(viewer) : !MenuOpen(viewer) && !InMenuMode(viewer);
    });
  }
  if (command == "wait-focus") {
    // wait-focus [TITLE] [MS]: a first argument made of digits only is the time.
    const char* title = nullptr;
    int msIndex = 2;
    if (argc >= 3 && std::strspn(argv[2], "0123456789") != std::strlen(argv[2])) {
      title = argv[2];
      msIndex = 3;
    }
    return WaitFor(Ms(argc, argv, msIndex, 10000), [&] {
      HWND window, focus;
      if (!Foreground(&window, &focus)) return false;
      if (!title) return window == viewer;
      HWND dialog = ViewerWindowTitled(viewer, title);
      return dialog && window == dialog && focus == FileNameField(dialog);
    });
  }
  if (command == "capture" && argc == 3) {
    Client c = ReadClient(viewer);
    if (c.width <= 0 || c.height <= 0 || !WriteBmp24(argv[2], c)) return 1;
    std::printf("%d %d\n", c.width, c.height);
    return 0;
  }
  if (command == "boxes") {
    std::printf("%zu\n", MessageBoxes(viewer).size());
    return 0;
  }
  if (command == "wait-box") {
    DWORD ms = Ms(argc, argv, 2, 10000), start = GetTickCount();
    for (;;) {
      std::vector<HWND> boxes = MessageBoxes(viewer);
      if (!boxes.empty()) {
        HWND box = boxes.front();
        char text[2048];
        int n = GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
        std::printf("%s|%s|%s\n", WindowText(box).c_str(), std::string(text, n > 0 ? n : 0).c_str(),
                    HasIcon(box) ? "icon" : "no-icon");
        std::fflush(stdout);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        // Gone before the caller looks at what follows the box.
        while (IsWindow(box) && GetTickCount() - start < ms + 5000) Sleep(20);
        return 0;
      }
      if (GetTickCount() - start > ms) return 1;
      Sleep(50);
    }
  }
  if (command == "wait-window" && argc >= 3) {
    DWORD ms = Ms(argc, argv, 3, 10000), start = GetTickCount();
    for (;;) {
      if (HWND w = ViewerWindowTitled(viewer, argv[2])) {
        // Ready when its file name field is there and takes input.
        HWND field = FileNameField(w);
        if (field && IsWindowEnabled(field)) {
          std::printf("%p\n", static_cast<void*>(w));
          return 0;
        }
      }
      if (GetTickCount() - start > ms) return 1;
      Sleep(50);
    }
  }
  if (command == "field" && (argc == 3 || argc == 4)) {
    HWND dialog = ViewerWindowTitled(viewer, argv[2]);
    HWND field = dialog ? FileNameField(dialog) : nullptr;
    if (!field) return 1;
    if (argc == 4) SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[3]));
    std::printf("%s\n", FieldText(field).c_str());
    return 0;
  }
  if (command == "wait-field" && argc >= 4) {
    std::string text;
    int rc = WaitFor(Ms(argc, argv, 4, 10000), [&] {
      HWND dialog = ViewerWindowTitled(viewer, argv[2]);
      HWND field = dialog ? FileNameField(dialog) : nullptr;
      if (!field) return false;
      return (text = FieldText(field)) == argv[3];
    });
    std::printf("%s\n", text.c_str());
    return rc;
  }
  if (command == "wait-gone" && argc >= 3)
    return WaitFor(Ms(argc, argv, 3, 10000), [&] { return ViewerWindowTitled(viewer, argv[2]) == nullptr; });
  return Usage();
}
