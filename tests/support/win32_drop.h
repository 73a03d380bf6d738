// Building drops for Win32 tests that send WM_DROPFILES themselves.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

// An HDROP as the shell hands it over: a DROPFILES header followed by the
// names, each NUL-terminated, and one more NUL. DragFinish frees it.
HDROP MakeDrop(const std::vector<std::string>& names);
