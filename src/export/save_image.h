// The two save commands of the main window: "セーブ(&S)" (through the save
// dialog) and "簡易セーブ(&E)" (at once, under the automatic name, into the
// folder of the last save). Both work on CurrentImage, SavePath, OpenPath
// and TitleText, and after a save the title reads "<source> is saved.".
// A proposed path that does not fit the path buffer is reported, and the
// dialog then opens with no proposal; SavePath changes only when a path is
// chosen in it.
#pragma once

#include "image/win_types.h"

void SaveImage(HWND window);
void QuickSaveImage(HWND window);

// The first step of either command while SavePath is still empty: the last
// opened path, or the program's folder with the placeholder "dummy.bmp".
// Only the folder of what it writes is used.
void SeedSavePath();
