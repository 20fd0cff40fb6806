// Where an encoder puts its bytes. Write() reports failure instead of throwing;
// an encoder stops at the first failed write and reports failure itself.
#pragma once

#include <cstddef>

namespace ulvenar {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all `size` bytes or returns false; after a false the sink is unusable.
  virtual bool Write(const void* data, std::size_t size) = 0;
};

}  // namespace ulvenar
