// The Windows save dialog: GetSaveFileNameA with the viewer's filter and title.
#include "export/save_dialog_win32.h"

#include <cstring>

#include "export/save_dialog.h"
#include "base/text.h"

namespace {
// Pairs of description and pattern, each NUL-terminated, and one more NUL.
const char kFilter[] = "BMP file\0*.BMP\0すべてのファイル\0*.*\0";
}  // namespace

static_assert(kSaveDialogRecordSize <= sizeof(OPENFILENAMEA), "the 76-byte form is a prefix of the record");

void FillSaveDialogRecord(OPENFILENAMEA* record, HWND owner, char* path) {
  memset(record, 0, sizeof *record);
  record->lStructSize = kSaveDialogRecordSize;
  record->hwndOwner = owner;
  record->hInstance = nullptr;
  record->lpstrFilter = kFilter;
  record->lpstrCustomFilter = nullptr;
  // With no custom filter, 0 selects the first pair, the BMP one.
  record->nFilterIndex = 0;
  record->lpstrFile = path;
  record->nMaxFile = kPathSize;
  record->lpstrFileTitle = nullptr;
  record->lpstrInitialDir = nullptr;
  record->lpstrTitle = "ファイルにセーブ";
  record->Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
  // Added to a name typed without an extension: "shot" becomes "shot.BMP".
  record->lpstrDefExt = "BMP";
}

int ShowSaveDialog(HWND owner, char* path) {
  OPENFILENAMEA record;
  FillSaveDialogRecord(&record, owner, path);
  return GetSaveFileNameA(&record) ? 1 : 0;
}
