// Menu and command identifiers of the main window. Shared by resources.rc
// (windres reads only the preprocessor lines) and the code.
#pragma once

#define IDM_LOAD_FILE 104      // File > Load File(&L): the open dialog
#define IDM_QUIT 101           // File > Quit(&Q): closes the window
#define IDM_FOLLOW_IMAGE 200   // Option > the window follows the image size
#define IDM_SHRINK_TO_FIT 205  // Option > scale mode ShrinkToFit
#define IDM_ALWAYS_FIT 206     // Option > scale mode AlwaysFit
#define IDM_NO_SCALING 207     // Option > scale mode NoScaling
#define IDM_SAVE 300           // bar item: save through the dialog
#define IDM_QUICK_SAVE 400     // bar item: save under the automatic name

// The scale-mode commands, one per ScaleMode and in its order:
// IDM_SCALE_FIRST + mode is the command of that mode.
#define IDM_SCALE_FIRST IDM_SHRINK_TO_FIT
#define IDM_SCALE_LAST IDM_NO_SCALING

// The Option pop-up's position in the menu bar.
#define OPTION_MENU_POSITION 1
