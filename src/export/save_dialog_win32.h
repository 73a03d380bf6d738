// The Win32 save dialog's record, apart from the call, so that its fields
// can be checked.
#pragma once

#include <windows.h>
#include <commdlg.h>

// The size of the record in its first (76-byte) form, which the dialog is
// given.
constexpr DWORD kSaveDialogRecordSize = 76;

// Fills record for GetSaveFileNameA on path (kPathSize bytes) owned by owner.
void FillSaveDialogRecord(OPENFILENAMEA* record, HWND owner, char* path);
