// The save dialog. path is the kPathSize-byte buffer that holds the
// proposed path when the dialog opens and the chosen one when it closes.
// Returns 1 when the user closed it with OK, 0 when it was cancelled or
// could not be shown.
// Platform code: save_dialog_win32.cpp (GetSaveFileNameA) or
// save_dialog_portable.cpp (the portable build's stand-in).
#pragma once

#include "base/win_types.h"

int ShowSaveDialog(HWND owner, char* path);
