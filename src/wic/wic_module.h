// What the codec DLL shares among its COM classes: the count of its live
// objects and of the server locks its class factory took, which
// DllCanUnloadNow asks, and the DLL's own module handle.
#pragma once

#include <windows.h>

void CountObjectMade();
void CountObjectGone();
void CountServerLock(bool lock);

HINSTANCE CodecModule();
