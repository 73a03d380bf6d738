// Window services for native tests: every message box and title is recorded.
#pragma once

#include <string>
#include <vector>

#include "base/win_types.h"

struct CapturedBox {
  HWND owner;
  std::string text;
  std::string caption;
  unsigned style;
};

extern std::vector<CapturedBox> CapturedBoxes;
extern std::vector<std::string> CapturedTitles;

void ClearCaptured();
