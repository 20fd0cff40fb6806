// The pictures with nothing to write, which every encoder refuses before it
// writes a byte, each with the reason the refusal must give.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "Bitmap.h"
#include "MemorySinks.h"
#include "WriteResult.h"

namespace ulvenar::test {

// `encode(view, sink)` is one encoder with its other arguments bound.
template <class Encode>
void ExpectEmptyPicturesRefused(Encode encode) {
  MemorySink sink;
  const std::uint8_t pixel[4] = {1, 2, 3, 255};
  struct Case {
    const char* name;
    BitmapView view;
    const char* reason;
  };
  const Case cases[] = {{"ZeroWidth", BitmapView{0, 1, pixel}, "a width of 0 holds no pixels"},
                        {"ZeroHeight", BitmapView{1, 0, pixel}, "a height of 0 holds no pixels"},
                        {"NoPixels", BitmapView{1, 1, nullptr}, "the picture has no pixel storage"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WriteResult result = encode(c.view, sink);
    EXPECT_FALSE(result);
    EXPECT_EQ(result, WriteResult::Refused(c.reason));
  }
  EXPECT_TRUE(sink.bytes.empty());
}

}  // namespace ulvenar::test
