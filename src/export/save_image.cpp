#include "export/save_image.h"

#include <cstring>
#include <string>

#include "export/bmp_writer.h"
#include "export/output_naming.h"
#include "export/save_dialog.h"
#include "image/error_report.h"
#include "image/image_record.h"
#include "image/window_services.h"

namespace {

const char kPlaceholderName[] = "dummy.bmp";

// SavePath becomes the path proposed for the image. A proposal longer than
// the path buffer would name another file: it is refused with a message,
// and SavePath keeps what it held.
int ProposeSavePath(HWND window) {
  const std::string proposal = ComposeOutputPath(SavePath, CurrentImage.sourcePath, ".BMP", CurrentImage.imageCount,
                                                 CurrentImage.imageIndex);
  if (proposal.size() >= sizeof SavePath) {
    ReportError(window, GeneralError, "output path too long [%s]", proposal.c_str());
    return 0;
  }
  CopyText(SavePath, sizeof SavePath, proposal.c_str());
  return 1;
}

void WriteAndReport(HWND window) {
  if (WriteBmp(window, SavePath, &CurrentImage) != 1) return;  // shown by WriteBmp
  FormatTitleText("%s is saved.", CurrentImage.sourcePath);
  SetWindowTitle(window, TitleText);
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

void SaveImage(HWND window) {
  if (CurrentImage.depth == 0) return;
  if (SavePath[0] == '\0') SeedSavePath();
  if (!ProposeSavePath(window)) return;
  // Cancelled: SavePath keeps the proposal, and its folder serves the next save.
  if (!ShowSaveDialog(window, SavePath)) return;
  WriteAndReport(window);
}

void QuickSaveImage(HWND window) {
  if (CurrentImage.depth == 0) return;
  // The first save of a run always goes through the dialog.
  if (SavePath[0] == '\0') {
    SaveImage(window);
    return;
  }
  if (!ProposeSavePath(window)) return;
  WriteAndReport(window);
}
