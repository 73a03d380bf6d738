// Puts the image of an ImageRecord on the screen and sizes the main window.
#pragma once

#include "viewer/viewer_state.h"

// Draws record into the client area of window, at its own size or scaled
// as Settings.scaleMode asks, from the top left corner. Returns 1.
int DrawImage(HWND window, ImageRecord* record);

// The paint request: BeginPaint, DrawImage, EndPaint. Returns 1.
int PaintWindow(HWND window, ImageRecord* record);

// Resizes window, keeping its position and Z order, so that its client
// area is width by height pixels.
void SetClientSize(HWND window, int width, int height);

// SetClientSize with the image's size when Settings.followImage is 1 and an
// image is loaded; otherwise nothing. Returns 1.
int FitWindowToImage(HWND window, ImageRecord* record);
