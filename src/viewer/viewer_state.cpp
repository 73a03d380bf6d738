// The viewer's state: the options as each start sets them, the image on show.
#include "viewer/viewer_state.h"

ViewSettings Settings = {0, ShrinkToFit};
ImageRecord CurrentImage;
