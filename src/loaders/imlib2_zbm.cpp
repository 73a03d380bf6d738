// The imlib2 loader module for ZBM images (zbm.so in imlib2's loaders
// folder), for feh, nsxiv, sxiv and the other imlib2 programs: a thin
// shell over the core's row reader, fed the file that imlib2 has mapped.
// Asked for the header only, it gives the size and stops once the header
// is known; asked for the pixels, it takes imlib2's image buffer once the
// header has passed the core's checks and imlib2's own bound on the size,
// and fills it a row at a time (opaque pixels, the BMP writer's colours),
// reporting each row to the program's progress function when it has one.
// imlib2 knows refusals by their codes only: a file without the signature
// is another loader's (LOAD_FAIL), one the core refuses is LOAD_BADIMAGE,
// one whose memory could not be had LOAD_OOM.
// The loader header declares imlib2's functions for C only.
extern "C" {
#include <Imlib2_Loader.h>
}

#include "image/zbm_row_reader.h"

namespace {

struct ZbmLoad {
  ImlibImage* im;
  bool wantPixels;
  bool noMemory;   // imlib2's buffer could not be had
  bool stopped;    // the program's progress function asked to stop
};

// The header is known: the size; the pixels' buffer when they are wanted.
int OnInfo(void* context, const ZbmImageInfo* info) {
  ZbmLoad* load = static_cast<ZbmLoad*>(context);
  if (!IMAGE_DIMENSIONS_OK(info->width, info->height)) return -1;
  load->im->w = info->width;
  load->im->h = info->height;
  load->im->has_alpha = 0;
  if (!load->wantPixels) return 0;
  if (__imlib_AllocateData(load->im) == nullptr) {
    load->noMemory = true;
    return -1;
  }
  return 1;
}

int OnRow(void* context, int32_t y, const uint8_t* rgb) {
  ZbmLoad* load = static_cast<ZbmLoad*>(context);
  ImlibImage* im = load->im;
  uint32_t* row = im->data + static_cast<size_t>(y) * static_cast<size_t>(im->w);
  for (int x = 0; x < im->w; x++, rgb += 3) row[x] = PIXEL_ARGB(0xFFu, rgb[0], rgb[1], rgb[2]);
  // Rows come bottom row first: imlib2 counts them from the bottom when
  // the row count is negative.
  if (im->lc != nullptr && __imlib_LoadProgressRows(im, y, -1) != 0) {
    load->stopped = true;
    return 0;
  }
  return 1;
}

int Load(ImlibImage* im, int loadData) {
  const uint8_t* bytes = static_cast<const uint8_t*>(im->fi->fdata);
  const size_t size = im->fi->fsize > 0 ? static_cast<size_t>(im->fi->fsize) : 0;
  if (bytes == nullptr || !ZbmHasSignature(bytes, size)) return LOAD_FAIL;

  ZbmLoad load = {im, loadData != 0, false, false};
  const ZbmRowSink sink = {&load, OnInfo, OnRow};
  ZbmRowReader* reader = ZbmRowReaderNew(&sink);
  if (reader == nullptr) return LOAD_OOM;
  // The message stays unread: imlib2 has no way to hand it on.
  char message[1200];
  int result = ZbmRowReaderFeed(reader, bytes, size, message, sizeof message);
  if (result == ZBM_READ_OK) result = ZbmRowReaderFinish(reader, message, sizeof message);
  ZbmRowReaderFree(reader);

  // imlib2 frees the buffer of a load that fails.
  if (load.stopped) return LOAD_BREAK;
  if (load.noMemory || result == ZBM_READ_NO_MEMORY) return LOAD_OOM;
  if (result != ZBM_READ_OK) return LOAD_BADIMAGE;
  return LOAD_SUCCESS;
}

const char* const formats[] = {"zbm"};

}  // namespace

// What imlib2 looks up in the module (IMLIB_LOADER's record, written out
// in order: C++17 has no designated initialisers).
extern "C" {
__EXPORT__ ImlibLoaderModule loader = {IMLIB2_LOADER_VERSION, 0, ARRAY_SIZE(formats), formats, Load, nullptr};
}
