#include "image_record.h"

#include "window_services.h"

ImageRecord CurrentImage;

void ReportSurfaceError(HWND window, const char* text) {
  ShowMessageBox(window, text, "Error!", MB_ICONERROR);
}
