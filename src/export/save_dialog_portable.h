// The portable build has no dialog. Its stand-in answers as this record
// says, as a user would: accept the proposed path, type another one, or
// cancel (also when it is left with no path at all, which the real dialog
// never accepts); and it remembers the path it was last shown.
#pragma once

#include "base/text.h"

struct SaveDialogAnswer {
  int cancel;                 // 1: the dialog is cancelled
  char typedPath[kPathSize];  // not empty: the path typed over the proposal
  int shownCount;             // times the dialog was shown
  char shownPath[kPathSize];  // the path it proposed the last time
};

extern SaveDialogAnswer PortableSaveDialog;
