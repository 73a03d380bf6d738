// PNG files in and out of the converter: an image record's rows encoded and
// written as they come; a PNG file's bytes checked and decoded into a BMP
// image.
#include "png/png_file.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "export/output_file.h"
#include "base/error_report.h"
#include "png/png_codec.h"
#include "png/png_rows.h"
#include "png/png_to_bmp.h"

namespace {

// Returns 0 on every path so that a caller can report and fail in one statement. An empty why
// leaves out the parentheses.
int ReportPngFailure(Reporter to, int code, const char* what, const char* path, const std::string& why) {
  if (why.empty())
    ReportError(to, code, "%s [%s]", what, path);
  else
    ReportError(to, code, "%s [%s] (%s)", what, path, why.c_str());
  return 0;
}

// The encoder's bytes go out in writes of about this many.
constexpr size_t kPendingBytes = size_t{256} << 10;

// Empties the buffer into the output file. held goes back to 0 even when the write fails, so the
// same bytes are never tried twice.
bool WritePending(PngRowWriter* w) {
  if (w->held == 0) return true;
  const bool ok = WriteOutputBlock(&w->output, w->pending, w->held) == 1;
  w->held = 0;
  return ok;
}

// The encoder's bytes, gathered into writes of kPendingBytes (or straight
// into memory).
bool PutEncoded(void* context, const uint8_t* bytes, size_t size) {
  PngRowWriter* w = static_cast<PngRowWriter*>(context);
  // After the first failure nothing more is taken, so the report already made stays the only one.
  if (w->failed) return false;
  if (w->memory != nullptr) {
    // The exception must be caught here, because this runs inside a call from the encoder, through
    // which a C++ exception must not travel.
    try {
      w->memory->insert(w->memory->end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
      ReportStatus(w->output.to, NoMemory);
      w->failed = true;
    }
    return !w->failed;
  }
  while (size > 0) {
    // Takes what fits. With 262000 bytes held, a write of 1000 puts in 144, flushes the full
    // 262144, and goes round again for the other 856. held is below the limit at the top of the
    // loop, so n is at least 1.
    const size_t n = size < kPendingBytes - w->held ? size : kPendingBytes - w->held;
    memcpy(w->pending + w->held, bytes, n);
    w->held += n;
    bytes += n;
    size -= n;
    if (w->held == kPendingBytes && !WritePending(w)) {
      w->failed = true;
      return false;
    }
  }
  return true;
}

// Drops the output but not the encoder. The file is null until OpenOutputFile has run, so a
// failure before that has only the buffer to free; in memory mode the partial bytes are cleared.
void AbandonSink(PngRowWriter* w) {
  free(w->pending);
  w->pending = nullptr;
  if (w->memory != nullptr)
    w->memory->clear();
  else if (w->output.file != nullptr)
    AbandonOutputFile(&w->output);
}

// After the encoder has failed: its report, unless the output's came
// first. Always 0, with the file abandoned.
int EncoderFailed(PngRowWriter* w, const std::string& why) {
  if (!w->failed) ReportPngFailure(w->output.to, WriteFailed, "encode PNG file", w->output.path, why);
  AbandonPngRows(w);
  return 0;
}

// The writer's start, before its output is open (the file's first bytes
// wait in pending) or into memory.
int StartEncoder(PngRowWriter* w) {
  // These are set before anything can fail, because the clean-up in AbandonPngRows reads encoder
  // and pending.
  w->encoder = nullptr;
  w->failed = false;
  w->held = 0;
  w->pending = w->memory == nullptr ? static_cast<uint8_t*>(malloc(kPendingBytes)) : nullptr;
  std::string why;
  try {
    // Sends a failed malloc to the same handler as the vectors' own allocation failures.
    if (w->memory == nullptr && w->pending == nullptr) throw std::bad_alloc();
    w->row.assign(w->layout.rowBytes, 0);
    PngColor palette[256];
    MakePngPalette(*w->record, w->layout, palette);
    // The encoder's sink keeps the address of this writer, so the writer must not be moved or
    // copied until the encoder is freed.
    why = StartPngEncoder(w->layout, palette, {PutEncoded, w}, &w->encoder);
  } catch (const std::bad_alloc&) {
    ReportStatus(w->output.to, NoMemory);
    AbandonPngRows(w);
    return 0;
  }
  return why.empty() ? 1 : EncoderFailed(w, why);
}

// The record's own rows, top first, and the finish.
int PutRecordRows(PngRowWriter* w) {
  const ImageRecord& record = *w->record;
  // Stored rows are padded to 4 bytes, unlike PNG rows: 5 pixels of 24 bits take 16 bytes here and
  // 15 in the PNG. In a bottom-up picture of 10 rows, y = 0 is stored row 9, at offset 144.
  const uint64_t rowBytes = PngStoredRowBytes(record);
  for (uint32_t y = 0; y < w->layout.height; y++) {
    const uint64_t stored = PngStoredRow(record, w->layout, y);
    // PutPngRow has already reported and cleaned up when it returns 0, so nothing is abandoned
    // again here.
    if (!PutPngRow(w, record.pixels + static_cast<size_t>(stored * rowBytes))) return 0;
  }
  return FinishPngRows(w);
}

}  // namespace

int StartPngRows(Reporter to, const char* path, const ImageRecord* record, PngRowWriter* writer) {
  writer->record = record;
  writer->memory = nullptr;
  writer->encoder = nullptr;
  // Leaves the file null, which tells AbandonSink that there is no file to abandon yet.
  writer->output = {};
  writer->output.to = to;
  writer->output.path = path;
  // This check does not ask for pixels, since the caller supplies the rows later. After a return
  // of 1, the caller must end with FinishPngRows or AbandonPngRows unless PutPngRow fails first.
  if (!ChoosePngRowsLayout(*record, &writer->layout))
    return ReportPngFailure(to, WriteFailed, "encode PNG file", path, "no image this writer can describe");
  // The encoder first, as WritePng's encode came before its file.
  if (!StartEncoder(writer)) return 0;
  if (OpenOutputFile(to, path, &writer->output)) return 1;
  AbandonPngRows(writer);
  return 0;
}

int PutPngRow(PngRowWriter* writer, const uint8_t* stored) {
  MakePngRowFrom(*writer->record, writer->layout, stored, kPngEncoderOrder, writer->row.data());
  const std::string why = EncodePngRow(writer->encoder, writer->row.data());
  // Both are checked, so a refused write counts even if the encoder did not pass the error on.
  return why.empty() && !writer->failed ? 1 : EncoderFailed(writer, why);
}

int FinishPngRows(PngRowWriter* writer) {
  const std::string why = FinishPngEncoder(writer->encoder);
  if (!why.empty() || writer->failed) return EncoderFailed(writer, why);
  // Freed before the last flush, so whatever the encoder wrote is already in pending when
  // WritePending runs.
  FreePngEncoder(writer->encoder);
  writer->encoder = nullptr;
  if (!WritePending(writer)) {
    // Only the sink is left to drop, as the encoder is already gone.
    AbandonSink(writer);
    return 0;
  }
  free(writer->pending);
  writer->pending = nullptr;
  // With memory as the target there is no file to finish, and the first test settles the result.
  return writer->memory != nullptr || FinishOutputFile(&writer->output);
}

void AbandonPngRows(PngRowWriter* writer) {
  // The encoder goes first, because its sink points at the buffer that AbandonSink frees.
  FreePngEncoder(writer->encoder);
  writer->encoder = nullptr;
  AbandonSink(writer);
}

int MakePngBytes(Reporter to, const char* path, const ImageRecord* record, std::vector<uint8_t>* png) {
  PngRowWriter writer;
  writer.record = record;
  writer.memory = png;
  writer.output = {};
  writer.output.to = to;
  writer.output.path = path;
  // Earlier contents are discarded, because PutEncoded only appends.
  png->clear();
  if (!ChoosePngLayout(*record, &writer.layout))
    return ReportPngFailure(to, WriteFailed, "encode PNG file", path, "no image this writer can describe");
  return StartEncoder(&writer) && PutRecordRows(&writer);
}

int WritePng(Reporter to, const char* path, const ImageRecord* record) {
  if (record->depth == 0) return 0;
  PngRowWriter writer;
  // StartPngRows never looks at the pixels, so a record without them has to be stopped here,
  // before a file is opened.
  if (record->pixels == nullptr)
    return ReportPngFailure(to, WriteFailed, "encode PNG file", path, "no image this writer can describe");
  return StartPngRows(to, path, record, &writer) && PutRecordRows(&writer);
}

int MakeBmpFromPng(Reporter to, const char* path, const uint8_t* data, size_t size, std::vector<uint8_t>* bmp) {
  PngHeader header;
  // The header and its claim are checked against the file's size first, so a bad file is refused
  // before the decoder runs or pixel memory is allocated.
  std::string why = ReadPngHeader(data, size, &header);
  if (why.empty()) why = CheckPngClaim(header, size);
  if (!why.empty()) return ReportPngFailure(to, ReadFailed, "decode PNG file", path, why);
  // *bmp is assigned only from a finished image, so a failure leaves its old contents in place.
  try {
    DecodedPng decoded;
    std::vector<uint8_t> pixels;
    PngColor palette[256];
    uint16_t paletteSize = 0;
    why = DecodePngImage(data, size, &decoded, &pixels, palette, &paletteSize);
    // What a decoder hands back must be what it says, whatever the file.
    if (why.empty() && (decoded.width != header.width || decoded.height != header.height ||
                        decoded.stride < DecodedPngRowBytes(decoded) ||
                        pixels.size() / decoded.stride < decoded.height))
      why = "the decoder delivered fewer pixels than the header claims";
    // The test above divides instead of multiplying, so a huge stride times height cannot wrap
    // round and pass.
    if (!why.empty()) return ReportPngFailure(to, ReadFailed, "decode PNG file", path, why);
    *bmp = MakeBmpFromPng(decoded, pixels.data(), palette, paletteSize);
  } catch (const std::bad_alloc&) {
    ReportStatus(to, NoMemory);
    return 0;
  }
  return 1;
}
