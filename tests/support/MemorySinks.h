// Byte sinks for encoder tests: one that keeps everything, one that fails
// after a given number of bytes (a disk that fills up).
#pragma once

#include <cstdint>
#include <vector>

#include "ByteSink.h"

namespace ulvenar::test {

class MemorySink : public ByteSink {
 public:
  bool Write(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    this->bytes.insert(this->bytes.end(), bytes, bytes + size);
    return true;
  }
  std::vector<std::uint8_t> bytes;
};

class FailingSink : public ByteSink {
 public:
  explicit FailingSink(std::size_t acceptBytes) : remaining_(acceptBytes) {}
  bool Write(const void*, std::size_t size) override {
    if (size > remaining_) {
      remaining_ = 0;
      return false;
    }
    remaining_ -= size;
    return true;
  }

 private:
  std::size_t remaining_;
};

}  // namespace ulvenar::test
