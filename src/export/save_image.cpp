// The save commands: the path proposed (the source's name with .BMP, in the
// folder of the last save or open), the dialog, WriteBmp and the title after.
#include "export/save_image.h"

#include <cstring>
#include <string>

#include "export/bmp_writer.h"
#include "export/output_naming.h"
#include "export/save_dialog.h"
#include "base/error_report.h"
#include "image/image_record.h"
#include "base/window_services.h"

namespace {

const char kPlaceholderName[] = "dummy.bmp";

// SavePath becomes the path proposed for the image. A proposal longer than
// the path buffer would name another file: it is refused with a message,
// and SavePath keeps what it held.
int ProposeSavePath(HWND window, const ImageRecord* record) {
  const std::string proposal = ComposeOutputPath(SavePath, record->sourcePath, ".BMP", record->imageCount,
                                                 record->imageIndex);
  static_assert(sizeof SavePath == kPathSize, "SavePath is a path buffer");
  if (!CheckOutputPath(window, proposal)) return 0;
  CopyText(SavePath, sizeof SavePath, proposal.c_str());
  return 1;
}

void WriteAndReport(HWND window, ImageRecord* record) {
  if (WriteBmp(window, SavePath, record) != 1) return;  // shown by WriteBmp
  FormatTitleText("%s is saved.", record->sourcePath);
  SetWindowTitle(window, TitleText);
}

// After a refused proposal: the dialog with no proposal, so that the user
// can choose another place. SavePath takes the chosen path only when the
// dialog closes with OK; cancelled, it stays as it was.
void SaveWithoutProposal(HWND window, ImageRecord* record) {
  char chosen[kPathSize] = "";
  if (!ShowSaveDialog(window, chosen)) return;
  CopyText(SavePath, sizeof SavePath, chosen);
  WriteAndReport(window, record);
}

}  // namespace

void SeedSavePath() {
  if (OpenPath[0] != '\0') {
    CopyText(SavePath, sizeof SavePath, OpenPath);
    return;
  }
  GetProgramFolder(SavePath);
  size_t used = strlen(SavePath);
  CopyText(SavePath + used, sizeof SavePath - used, kPlaceholderName);
}

void SaveImage(HWND window, ImageRecord* record) {
  if (record->depth == 0) return;
  // A refused proposal leaves SavePath as it was before this save, not
  // seeded: a seed kept would send the next quick save, without a dialog,
  // into a folder that the user never saw proposed.
  char before[kPathSize];
  CopyText(before, sizeof before, SavePath);
  if (SavePath[0] == '\0') SeedSavePath();
  if (!ProposeSavePath(window, record)) {
    CopyText(SavePath, sizeof SavePath, before);
    SaveWithoutProposal(window, record);
    return;
  }
  // Cancelled: SavePath keeps the proposal, and its folder serves the next save.
  if (!ShowSaveDialog(window, SavePath)) return;
  WriteAndReport(window, record);
}

void QuickSaveImage(HWND window, ImageRecord* record) {
  if (record->depth == 0) return;
  // The first save of a run always goes through the dialog.
  if (SavePath[0] == '\0') {
    SaveImage(window, record);
    return;
  }
  // A name that does not fit the last save's folder cannot be written
  // there: after the report the dialog asks where to, as when no folder is
  // known yet.
  if (!ProposeSavePath(window, record)) {
    SaveWithoutProposal(window, record);
    return;
  }
  WriteAndReport(window, record);
}
