#include "JpegWriter.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

#include "SizeRefusal.h"
#include "TiffTranscode.h"

namespace ulvenar {

namespace {

constexpr int kDefaultQuality = 90;
// One iMCU row of the 2x2-sampled luminance: what the compressor consumes per step.
constexpr int kRowsPerCall = 16;

// The library reports a fatal error by calling error_exit, which must not
// return. We jump back to the frame that set the trap: no C++ exception may
// cross the C library, and no message is printed.
struct ErrorTrap {
  jpeg_error_mgr manager;  // first, so the library's pointer is ours too
  std::jmp_buf jump;
};

[[noreturn]] void JumpToTrap(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1); }

void DropMessage(j_common_ptr) {}

// The whole file collects in one growing malloc block, so it can be handed to
// the sink in a single write. realloc of a large block remaps pages instead of
// copying them, so growth stays cheap; the block is ours to free on every path
// (the library's own memory destination loses it when an error jumps out).
struct MemoryDestination {
  jpeg_destination_mgr manager;  // first, so the library's pointer is ours too
  unsigned char* data;
  std::size_t capacity;
  std::size_t size;
};

MemoryDestination* DestinationOf(j_compress_ptr cinfo) { return reinterpret_cast<MemoryDestination*>(cinfo->dest); }

void StartDestination(j_compress_ptr cinfo) {
  MemoryDestination* dest = DestinationOf(cinfo);
  dest->manager.next_output_byte = dest->data;
  dest->manager.free_in_buffer = dest->capacity;
}

// Called only when the whole block is full.
boolean GrowDestination(j_compress_ptr cinfo) {
  MemoryDestination* dest = DestinationOf(cinfo);
  const std::size_t used = dest->capacity;
  if (used > static_cast<std::size_t>(-1) / 2) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  auto* grown = static_cast<unsigned char*>(std::realloc(dest->data, used * 2));
  if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);
  dest->data = grown;
  dest->capacity = used * 2;
  dest->manager.next_output_byte = grown + used;
  dest->manager.free_in_buffer = dest->capacity - used;
  return TRUE;
}

void FinishDestination(j_compress_ptr cinfo) {
  MemoryDestination* dest = DestinationOf(cinfo);
  dest->size = dest->capacity - dest->manager.free_in_buffer;
}

// Everything that must be released whatever happens lives here, outside the
// frame that sets the trap, so a jump never skips a destructor.
struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorTrap trap{};
  MemoryDestination dest{};

  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    // Safe on a struct whose creation failed: it checks the library's memory pool.
    jpeg_destroy_compress(&cinfo);
    std::free(dest.data);
  }
};

// A first guess at the file size; the block grows if the picture needs more.
std::size_t InitialCapacity(const BitmapView& bitmap) {
  const std::size_t pixels = static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height);
  const std::size_t floor = std::size_t{64} * 1024;
  const std::size_t ceiling = std::size_t{64} * 1024 * 1024;
  const std::size_t guess = pixels / 2;
  return guess < floor ? floor : guess > ceiling ? ceiling : guess;
}

enum class Compression { Done, OutOfMemory, LibraryError };

// Runs the whole compression into c.dest. On a library error, c.cinfo.err
// holds its message. Holds no object with a destructor: the trap may jump out
// of any call below.
Compression Compress(Compressor& c, const BitmapView& bitmap, int quality) {
  jpeg_compress_struct* cinfo = &c.cinfo;
  cinfo->err = jpeg_std_error(&c.trap.manager);
  c.trap.manager.error_exit = JumpToTrap;
  c.trap.manager.output_message = DropMessage;
  if (setjmp(c.trap.jump))
    return c.trap.manager.msg_code == JERR_OUT_OF_MEMORY ? Compression::OutOfMemory : Compression::LibraryError;

  jpeg_create_compress(cinfo);
  c.dest.capacity = InitialCapacity(bitmap);
  c.dest.data = static_cast<unsigned char*>(std::malloc(c.dest.capacity));
  if (!c.dest.data) return Compression::OutOfMemory;
  c.dest.manager.init_destination = StartDestination;
  c.dest.manager.empty_output_buffer = GrowDestination;
  c.dest.manager.term_destination = FinishDestination;
  cinfo->dest = &c.dest.manager;

  cinfo->image_width = static_cast<JDIMENSION>(bitmap.width);
  cinfo->image_height = static_cast<JDIMENSION>(bitmap.height);
  // The bitmap's own 4-byte blue, green, red, alpha pixels go in unchanged;
  // the library's conversion of this layout gives the same samples as from
  // red, green, blue triples, so no 24-bit copy of the picture is needed.
  cinfo->in_color_space = JCS_EXT_BGRX;
  cinfo->input_components = 4;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->dct_method = JDCT_FLOAT;
  cinfo->optimize_coding = FALSE;
  jpeg_start_compress(cinfo, TRUE);

  JSAMPROW rows[kRowsPerCall];
  while (cinfo->next_scanline < cinfo->image_height) {
    const JDIMENSION first = cinfo->next_scanline;
    JDIMENSION count = cinfo->image_height - first;
    if (count > kRowsPerCall) count = kRowsPerCall;
    for (JDIMENSION i = 0; i < count; ++i) {
      // The library only reads its input rows.
      rows[i] = const_cast<JSAMPROW>(bitmap.Row(static_cast<std::int32_t>(first + i)));
    }
    jpeg_write_scanlines(cinfo, rows, count);
  }
  jpeg_finish_compress(cinfo);
  return Compression::Done;
}

// The library's own words for the error it stopped at.
std::string LibraryMessage(Compressor& c) {
  char text[JMSG_LENGTH_MAX] = {};
  c.trap.manager.format_message(reinterpret_cast<j_common_ptr>(&c.cinfo), text);
  return text;
}

}  // namespace

WriteResult EncodeJpeg(const BitmapView& bitmap, int quality, ByteSink& sink) noexcept {
  try {
    // The library refuses a side above its limit only once the frame starts;
    // saying so first gives the reason in our words.
    if (auto refusal = RefuseSize(bitmap, static_cast<std::int32_t>(JPEG_MAX_DIMENSION), "JPEG")) return *refusal;
    if (quality <= 0) quality = kDefaultQuality;

    Compressor compressor;
    switch (Compress(compressor, bitmap, quality)) {
      case Compression::Done: break;
      case Compression::OutOfMemory: return WriteResult::OutOfMemory();
      // The whole file is still in memory: nothing has reached the sink.
      case Compression::LibraryError: return WriteResult::Refused(LibraryMessage(compressor));
    }
    if (!sink.Write(compressor.dest.data, compressor.dest.size)) return WriteResult::SinkFailed();
    return WriteResult::Written();
  } catch (...) {
    return WriteResult::OutOfMemory();
  }
}

WriteResult SaveTiffAsJpeg(int tiffFd, const std::string& tiffName, int quality, ByteSink& output) noexcept {
  return TranscodeTiff(
      tiffFd, tiffName, [quality](Bitmap& bitmap, ByteSink& sink) { return EncodeJpeg(bitmap.View(), quality, sink); },
      output);
}

}  // namespace ulvenar
