#include "TiffStripReader.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ulvenar {

namespace {

// Widening turns `count` packed pixels (red, green, blue) that start `count`
// bytes into `storage` into blue, green, red, 255 from the start of `storage`.
// Working forwards is safe in place: pixel p is read at count + 3p and written
// at 4p, and a group of k pixels that loads all its source bytes before it
// stores any target byte writes no source byte still unread, as long as at
// least k pixels remain from its first one.

void WidenPixels(std::uint8_t* storage, std::size_t count, std::size_t first) {
  const std::uint8_t* source = storage + count;
  for (std::size_t p = first; p < count; ++p) {
    const std::uint8_t red = source[3 * p];
    const std::uint8_t green = source[3 * p + 1];
    const std::uint8_t blue = source[3 * p + 2];
    std::uint8_t* pixel = storage + 4 * p;
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
    pixel[3] = 255;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels per step with byte shuffles; returns how many pixels it did.
__attribute__((target("ssse3"))) std::size_t WidenSixteenAtATime(std::uint8_t* storage, std::size_t count) {
  const std::uint8_t* source = storage + count;
  const __m128i toBgr = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t p = 0;
  for (; p + 16 <= count; p += 16) {
    const std::uint8_t* in = source + 3 * p;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    // Pixels 0-3 start at byte 0, 4-7 at 12, 8-11 at 24, 12-15 at 36.
    const __m128i quads[4] = {a, _mm_alignr_epi8(b, a, 12), _mm_alignr_epi8(c, b, 8), _mm_srli_si128(c, 4)};
    __m128i* out = reinterpret_cast<__m128i*>(storage + 4 * p);
    for (int q = 0; q < 4; ++q) _mm_storeu_si128(out + q, _mm_or_si128(_mm_shuffle_epi8(quads[q], toBgr), opaque));
  }
  return p;
}
#endif

void WidenPackedTailToBgra(std::uint8_t* storage, std::size_t count) {
  std::size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("ssse3")) done = WidenSixteenAtATime(storage, count);
#endif
  WidenPixels(storage, count, done);
}

// Gathers pieces of the file, each with its own target, and reads every run of
// adjoining pieces with as few preadv calls as the system allows.
class ScatteredReader {
 public:
  explicit ScatteredReader(int fd) : fd_(fd) {}

  // False when a read so far came up short or failed.
  bool Add(std::uint64_t offset, std::uint8_t* target, std::size_t bytes) {
    if (count_ == kMaxPieces || (count_ > 0 && offset != end_)) {
      if (!Flush()) return false;
    }
    if (count_ == 0) start_ = offset;
    pieces_[count_++] = iovec{target, bytes};
    end_ = offset + bytes;
    return true;
  }

  bool Finish() { return Flush(); }

 private:
  static constexpr int kMaxPieces = 1024;  // IOV_MAX on Linux

  bool Flush() {
    iovec* piece = pieces_;
    int left = count_;
    std::uint64_t offset = start_;
    count_ = 0;
    while (left > 0) {
      const ssize_t got = preadv(fd_, piece, left, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // an error, or the file ends early
      offset += static_cast<std::uint64_t>(got);
      // A read may stop part-way (signals, very large requests): go on from there.
      std::size_t done = static_cast<std::size_t>(got);
      while (left > 0 && done >= piece->iov_len) {
        done -= piece->iov_len;
        ++piece;
        --left;
      }
      if (left > 0) {
        piece->iov_base = static_cast<std::uint8_t*>(piece->iov_base) + done;
        piece->iov_len -= done;
      }
    }
    return true;
  }

  int fd_;
  iovec pieces_[kMaxPieces];
  int count_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
};

}  // namespace

bool IsDecoderLayout(TIFF* tiff) {
  if (TIFFIsTiled(tiff)) return false;
  std::uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, planarConfig = 0, compression = 0,
                fillOrder = 0, orientation = 0, sampleFormat = 0, extraCount = 0;
  std::uint16_t* extraTypes = nullptr;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB) return false;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planarConfig);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  return bitsPerSample == 8 && samplesPerPixel == 3 && extraCount == 0 && planarConfig == PLANARCONFIG_CONTIG &&
         compression == COMPRESSION_NONE && fillOrder == FILLORDER_MSB2LSB && orientation == ORIENTATION_TOPLEFT &&
         sampleFormat == SAMPLEFORMAT_UINT;
}

namespace {

// How libtiff presents the picture's strips (it may present one large
// uncompressed strip as many small ones); the strips as it presents them are
// what gets read.
struct StripPlan {
  std::size_t rowBytes = 0;
  std::uint32_t rowsPerStrip = 0;
  std::uint32_t stripCount = 0;
};

std::optional<StripPlan> PlanStrips(TIFF* tiff, std::uint32_t width, std::uint32_t height) {
  StripPlan plan;
  plan.rowBytes = static_cast<std::size_t>(width) * 3;
  if (width == 0 || height == 0 || static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) != plan.rowBytes) {
    return std::nullopt;
  }
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &plan.rowsPerStrip);
  if (plan.rowsPerStrip == 0 || plan.rowsPerStrip > height) plan.rowsPerStrip = height;
  plan.stripCount = height / plan.rowsPerStrip + (height % plan.rowsPerStrip != 0);
  if (TIFFNumberOfStrips(tiff) != plan.stripCount) return std::nullopt;
  return plan;
}

// A strip whose bytes run past the end of the file means the file was cut;
// the bytes a read would find there belong to no picture.
bool StripsLieInFile(TIFF* tiff, std::uint32_t height, const StripPlan& plan, std::uint64_t fileBytes) {
  for (std::uint32_t strip = 0; strip < plan.stripCount; ++strip) {
    const std::uint32_t rows = std::min(plan.rowsPerStrip, height - strip * plan.rowsPerStrip);
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, strip);
    const std::uint64_t bytes = TIFFGetStrileByteCount(tiff, strip);
    if (offset == 0 || bytes < rows * static_cast<std::uint64_t>(plan.rowBytes)) return false;
    if (offset > fileBytes || bytes > fileBytes - offset) return false;
  }
  return true;
}

std::optional<std::uint64_t> FileBytes(TIFF* tiff) {
  struct stat info = {};
  if (fstat(TIFFFileno(tiff), &info) != 0 || info.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

bool DecoderStripsAreWhole(TIFF* tiff, std::uint32_t width, std::uint32_t height) {
  const std::optional<StripPlan> plan = PlanStrips(tiff, width, height);
  const std::optional<std::uint64_t> fileBytes = FileBytes(tiff);
  return plan && fileBytes && StripsLieInFile(tiff, height, *plan, *fileBytes);
}

bool ReadDecoderStrips(TIFF* tiff, Bitmap& bitmap) {
  const std::size_t width = static_cast<std::size_t>(bitmap.Width());
  const std::uint32_t height = static_cast<std::uint32_t>(bitmap.Height());
  const std::optional<StripPlan> plan = PlanStrips(tiff, static_cast<std::uint32_t>(width), height);
  const std::optional<std::uint64_t> fileBytes = FileBytes(tiff);
  if (!plan || !fileBytes || !StripsLieInFile(tiff, height, *plan, *fileBytes)) return false;
  const std::size_t rowBytes = plan->rowBytes;
  const std::uint32_t rowsPerStrip = plan->rowsPerStrip;
  const std::uint32_t stripCount = plan->stripCount;

  // The packed picture occupies the last 3/4 of the storage, bottom row first,
  // so that widening it forwards puts every row at its own bottom-up place.
  // Rows come top row first in the file, so each row is scattered to its
  // place by the read itself.
  const std::size_t pixelCount = width * height;
  std::uint8_t* packed = bitmap.Data() + pixelCount;
  ScatteredReader reader(TIFFFileno(tiff));
  for (std::uint32_t strip = 0; strip < stripCount; ++strip) {
    const std::uint32_t top = strip * rowsPerStrip;
    const std::uint32_t rows = std::min(rowsPerStrip, height - top);
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, strip);
    for (std::uint32_t row = 0; row < rows; ++row) {
      const std::uint32_t y = top + row;
      if (!reader.Add(offset + row * static_cast<std::uint64_t>(rowBytes), packed + (height - 1 - y) * rowBytes,
                      rowBytes)) {
        return false;
      }
    }
  }
  // The file may still shrink under us; a short read is then caught here.
  if (!reader.Finish()) return false;
  WidenPackedTailToBgra(bitmap.Data(), pixelCount);
  return true;
}

}  // namespace ulvenar
