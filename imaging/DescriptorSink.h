// A byte sink over a file descriptor it does not own: bytes are gathered in a
// buffer and written in large pieces, every write checked. The first failure
// is kept, as the failing call and the system's text ("write: No space left
// on device"), and every write after it fails at once. Nothing throws, and a
// failing write allocates nothing. OutputFile writes through one; so does the
// writer program, into the temporary file it was handed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ByteSink.h"
#include "StopFlag.h"

namespace ulvenar {

class DescriptorSink final : public ByteSink {
 public:
  explicit DescriptorSink(int fd = -1) : fd_(fd) {}

  bool Write(const void* data, std::size_t size) override;
  // Appends everything `sourceFd` holds from its current offset on, copied in
  // the kernel where the file systems allow (copy_file_range), else read and
  // written. False on any failure, as for Write(), and once `stop` is raised
  // ("abandoned").
  bool WriteAllOf(int sourceFd, const StopFlag* stop = nullptr);
  // Writes out what the buffer holds. False once anything has failed.
  bool Flush();

  bool Failed() const { return failedCall_ != nullptr; }
  // Keeps `call` and `error` (0: the call alone is the reason) as the failure
  // unless an earlier one is kept; every later write fails. Always false.
  bool Fail(const char* call, int error);
  // The first failure, "" while nothing has failed.
  std::string FailureReason() const;

 private:
  bool WriteFailed(int error);

  int fd_;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
  // Made into text only when asked: a failing Write() must not allocate.
  const char* failedCall_ = nullptr;
  int failedErrno_ = 0;
};

}  // namespace ulvenar
