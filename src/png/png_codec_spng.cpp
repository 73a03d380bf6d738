// libspng under the portable PNG code. The library is opened when the
// first PNG file is read or written, not when the program starts: most
// runs of the converter write BMP files only, and a batch run from xargs or
// GNU parallel starts it once per file, so libspng, zlib and libm would be
// mapped and relocated at every start for nothing (a few tenths of a
// millisecond each time).
#include <dlfcn.h>
#include <spng.h>

#include <cstdlib>
#include <memory>

#include "png/png_codec.h"

// Level 6 (zlib's own default), measured in bench/ (BM_WritePng) against
// levels 1, 3 and 9 on the bench pictures: the smallest files but for the
// 8-bit picture (3 is 4 % smaller there), at about the time of the others
// on the photo; 9 is no smaller and over twice as slow on flat graphics.
const int kPngCompressionLevel = 6;

namespace {

// The filters libspng chooses among for each row of an RGB image: Up and
// Average only. Measured on the 4096 x 4096 bench pictures against all
// five (its default, which spends a third of the photo's time trying
// them): the photo 0.009 % larger in 75 % of the time, flat graphics 7 %
// smaller in 58 % of it. Up alone makes the photo 3.5 % larger, Average
// alone flat graphics 19 %. Indexed rows keep libspng's own choice for
// them, no filter: any of the five made the 8-bit picture a third
// smaller but took three to four times as long.
int FilterChoice(const PngLayout& layout) {
  return layout.colorType == PngRgb ? SPNG_FILTER_CHOICE_UP | SPNG_FILTER_CHOICE_AVG : 0;
}

}  // namespace

// What the ancillary chunks of one file (text, colour profiles, EXIF data)
// may take beyond their own bytes, and what one compressed chunk may
// inflate to: far more than a real file's profile or metadata, a small
// bound on a hostile file's.
constexpr size_t kPngInflatedChunkLimit = 16u << 20;

namespace {

// The entry points this file calls, by their own names and types.
#define Q4V_SPNG_CALLS(X)                                                                                        \
  X(spng_ctx_new) X(spng_ctx_free) X(spng_strerror) X(spng_set_option) X(spng_set_ihdr) X(spng_set_plte)          \
  X(spng_encode_image) X(spng_encode_row) X(spng_set_image_limits) X(spng_set_chunk_limits) \
  X(spng_set_png_buffer) X(spng_get_ihdr) X(spng_get_plte) X(spng_decoded_image_size) X(spng_decode_image)         \
  X(spng_set_crc_action) X(spng_set_png_stream)

struct Spng {
#define Q4V_POINTER(name) decltype(&::name) name;
  Q4V_SPNG_CALLS(Q4V_POINTER)
#undef Q4V_POINTER
  std::string failure;  // why the library could not be had; empty once loaded
};

// The library, opened once for the process (by its soname, as the linker
// would have named it) and never closed.
const Spng& Library() {
  static const Spng library = [] {
    Spng s = {};
    void* handle = dlopen(Q4V_SPNG_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      s.failure = std::string("cannot load " Q4V_SPNG_SONAME) + (why != nullptr ? std::string(": ") + why : "");
      return s;
    }
#define Q4V_FIND(name)                                                                  \
  if (s.failure.empty()) {                                                              \
    s.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                 \
    if (s.name == nullptr) s.failure = "cannot find " #name " in " Q4V_SPNG_SONAME;     \
  }
    Q4V_SPNG_CALLS(Q4V_FIND)
#undef Q4V_FIND
    return s;
  }();
  return library;
}

struct ContextFree {
  void operator()(spng_ctx* ctx) const { Library().spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

std::string Why(int error) { return Library().spng_strerror(error); }

// What a refusal of libspng's means to the user whose file it is: the
// library's own texts where they name the chunk at fault ("duplicate PLTE
// chunk"), plainer ones where they speak of its state or arguments
// ("invalid argument", "reached chunk/cache limits", "end of file").
std::string WhyRefused(int error) {
  switch (error) {
    case SPNG_ECHUNK_CRC: return "CRC mismatch: the file is damaged";
    case SPNG_IO_EOF:
    case SPNG_EOF: return "truncated: the file ends before its last chunk";
    case SPNG_EIDAT_TOO_SHORT: return "truncated: the image data ends before its last row";
    case SPNG_EZLIB:
    case SPNG_EIDAT_STREAM: return "the compressed image data is damaged";
    case SPNG_EFILTER: return "a row of the image data has an unknown filter";
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT: return "image size out of range";
    case SPNG_EOVERFLOW:
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT: return "image too large";
    case SPNG_ECHUNK_STDLEN: return "chunk too large: a chunk claims 2 GiB or more";
    case SPNG_ECHUNK_LIMITS: return "chunk too large: text, profiles and metadata are kept to 16 MiB inflated and 1000 chunks";
    case SPNG_ECHUNK_SIZE: return "a chunk of the wrong length";
    case SPNG_ECHUNK_POS: return "a chunk out of its place";
    case SPNG_ECHUNK_UNKNOWN_CRITICAL: return "a critical chunk this reader does not know";
    case SPNG_ENOPLTE: return "an indexed image without a palette";
    case SPNG_EMEM: return "out of memory";
    default: return Why(error);
  }
}

}  // namespace

const PngChannelOrder kPngEncoderOrder = PngChannelOrder::Rgb;

struct PngEncoder {
  Context ctx;
  PngSink sink;
  size_t rowBytes;
  bool ended;  // the last row is in: the file is complete
};

namespace {

// libspng's writes (each chunk as it is made) into the sink.
int PutToSink(spng_ctx*, void* user, void* bytes, size_t length) {
  const PngSink& sink = static_cast<PngEncoder*>(user)->sink;
  return sink.put(sink.context, static_cast<const uint8_t*>(bytes), length) ? 0 : SPNG_IO_ERROR;
}

}  // namespace

std::string StartPngEncoder(const PngLayout& layout, const PngColor* palette, PngSink sink, PngEncoder** encoder) {
  *encoder = nullptr;
  const Spng& spng = Library();
  if (!spng.failure.empty()) return spng.failure;
  PngEncoder* e = new PngEncoder{Context(spng.spng_ctx_new(SPNG_CTX_ENCODER)), sink, layout.rowBytes, false};
  *encoder = e;
  if (!e->ctx) return "out of memory";
  int error = spng.spng_set_png_stream(e->ctx.get(), PutToSink, e);
  if (!error) error = spng.spng_set_option(e->ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kPngCompressionLevel);
  if (!error && FilterChoice(layout) != 0)
    error = spng.spng_set_option(e->ctx.get(), SPNG_FILTER_CHOICE, FilterChoice(layout));

  spng_ihdr ihdr = {};
  ihdr.width = layout.width;
  ihdr.height = layout.height;
  ihdr.bit_depth = layout.bitDepth;
  ihdr.color_type = layout.colorType;
  if (!error) error = spng.spng_set_ihdr(e->ctx.get(), &ihdr);
  if (!error && layout.colorType == PngIndexed) {
    spng_plte plte = {};
    plte.n_entries = layout.paletteSize;
    for (uint32_t i = 0; i < plte.n_entries; i++) {
      plte.entries[i].red = palette[i].red;
      plte.entries[i].green = palette[i].green;
      plte.entries[i].blue = palette[i].blue;
      plte.entries[i].alpha = 255;
    }
    error = spng.spng_set_plte(e->ctx.get(), &plte);
  }
  if (!error)
    error = spng.spng_encode_image(e->ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  return error ? Why(error) : "";
}

std::string EncodePngRow(PngEncoder* encoder, const uint8_t* row) {
  if (encoder->ended) return "the encoder wants more rows than the image has";
  const int error = Library().spng_encode_row(encoder->ctx.get(), row, encoder->rowBytes);
  // The last row ends the image and, finalized, the file.
  if (error == SPNG_EOI) encoder->ended = true;
  return error == 0 || error == SPNG_EOI ? "" : Why(error);
}

std::string FinishPngEncoder(PngEncoder* encoder) {
  return encoder->ended ? "" : "the encoder wants more rows than the image has";
}

void FreePngEncoder(PngEncoder* encoder) { delete encoder; }

std::string DecodePngImage(const uint8_t* data, size_t size, DecodedPng* decoded, std::vector<uint8_t>* pixels,
                           PngColor* palette, uint16_t* paletteSize) {
  const Spng& spng = Library();
  if (!spng.failure.empty()) return spng.failure;
  Context ctx(spng.spng_ctx_new(0));
  if (!ctx) return "out of memory";
  // The claim was checked against the file's size already. Of the other
  // chunks, libspng keeps a copy of each ancillary one it knows (text,
  // profiles, metadata): at most the file's size and, for what compressed
  // ones inflate to, kPngInflatedChunkLimit more. The image data is read
  // in place, whatever its chunks' lengths.
  int error = spng.spng_set_image_limits(ctx.get(), 0x7FFFFFFF, 0x7FFFFFFF);
  if (error) return Why(error);
  if (spng.spng_set_chunk_limits(ctx.get(), kPngInflatedChunkLimit, size + kPngInflatedChunkLimit) != 0)
    return "cannot set the chunk limits";
#ifdef Q4V_FUZZ_IGNORE_CHECKSUMS
  // The fuzz build: mutated inputs reach the decoder instead of stopping
  // at their CRCs and the image data's Adler-32, as libspng's own fuzzers
  // run it.
  spng.spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
#endif
  error = spng.spng_set_png_buffer(ctx.get(), data, size);
  spng_ihdr ihdr = {};
  if (!error) error = spng.spng_get_ihdr(ctx.get(), &ihdr);
  if (error) return WhyRefused(error);

  *decoded = {};
  decoded->width = ihdr.width;
  decoded->height = ihdr.height;
  decoded->bitsPerSample = ihdr.bit_depth;
  decoded->littleEndian16 = false;  // SPNG_FMT_RAW keeps PNG's own byte order
  decoded->blueFirst = false;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: decoded->kind = PngPixelKind::Grey; break;
    case SPNG_COLOR_TYPE_TRUECOLOR: decoded->kind = PngPixelKind::Rgb; break;
    case SPNG_COLOR_TYPE_INDEXED: decoded->kind = PngPixelKind::Indexed; break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: decoded->kind = PngPixelKind::GreyAlpha; break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: decoded->kind = PngPixelKind::Rgba; break;
    default: return "unknown colour type";
  }
  decoded->stride = DecodedPngRowBytes(*decoded);

  *paletteSize = 0;
  if (decoded->kind == PngPixelKind::Indexed) {
    spng_plte plte = {};
    error = spng.spng_get_plte(ctx.get(), &plte);
    if (error) return WhyRefused(error);
    for (uint32_t i = 0; i < plte.n_entries && i < 256; i++)
      palette[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue};
    *paletteSize = static_cast<uint16_t>(plte.n_entries);
  }

  size_t length = 0;
  error = spng.spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &length);
  if (error) return WhyRefused(error);
  if (length != decoded->stride * decoded->height) return "unexpected decoded size";
  pixels->assign(length, 0);
  error = spng.spng_decode_image(ctx.get(), pixels->data(), length, SPNG_FMT_RAW, 0);
  if (error) return WhyRefused(error);
  return "";
}
