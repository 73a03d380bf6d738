// The two path buffers of the save commands, apart from the commands, so
// that a program (or test) that only fills OpenPath needs nothing else.
#include "export/save_image.h"

char SavePath[kPathSize];
char OpenPath[kPathSize];
