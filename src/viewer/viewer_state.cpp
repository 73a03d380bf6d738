/*
 * Defines the shared viewer state; the options start at their defaults.
 */
#include "viewer/viewer_state.h"

ViewSettings Settings = {0, ShrinkToFit};
ImageRecord CurrentImage;
