// The save dialog of the portable build: a stand-in that answers as
// PortableSaveDialog says and keeps what it was shown.
#include "export/save_dialog_portable.h"

#include "export/save_dialog.h"

SaveDialogAnswer PortableSaveDialog;

int ShowSaveDialog(HWND, char* path) {
  PortableSaveDialog.shownCount++;
  CopyText(PortableSaveDialog.shownPath, sizeof PortableSaveDialog.shownPath, path);
  if (PortableSaveDialog.cancel) return 0;
  if (PortableSaveDialog.typedPath[0] != '\0') CopyText(path, kPathSize, PortableSaveDialog.typedPath);
  // As the real dialog: OK with no name closes nothing, so a user who
  // types none can only cancel.
  return path[0] != '\0' ? 1 : 0;
}
