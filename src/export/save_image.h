// The two save commands of the main window: "セーブ(&S)" (through the save
// dialog) and "簡易セーブ(&E)" (at once, under the automatic name, into the
// folder of the last save). Both save the image of the record they are
// given and work on SavePath, OpenPath and TitleText; after a save the
// title reads "<source> is saved.". A proposed path that does not fit the
// path buffer is reported, and the dialog then opens with no proposal;
// SavePath changes only when a path is chosen in it.
#pragma once

#include "base/text.h"
#include "base/win_types.h"
#include "image/image_record.h"

// The path of the last save, proposed or done; empty at start.
extern char SavePath[kPathSize];
// The path last chosen in the open dialog or dropped on the window; empty
// at start. The window procedure writes it; it lives here, below the
// window, because the save commands take their first folder from it.
extern char OpenPath[kPathSize];

void SaveImage(HWND window, ImageRecord* record);
void QuickSaveImage(HWND window, ImageRecord* record);

// The first step of either command while SavePath is still empty: the last
// opened path, or the program's folder with the placeholder "dummy.bmp".
// Only the folder of what it writes is used.
void SeedSavePath();
