// The ZBM decoder (IWICBitmapDecoder) and its one frame
// (IWICBitmapFrameDecode). Initialize reads the whole file through the
// core's row reader; the frame gives its picture as 24bppBGR.
#pragma once

#include <objbase.h>

// A new decoder for riid, or E_OUTOFMEMORY / E_NOINTERFACE.
HRESULT MakeZbmDecoder(REFIID riid, void** object);
