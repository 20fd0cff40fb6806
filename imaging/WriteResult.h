// What became of one output: written, or the one reason it was not. Every
// writer returns one instead of throwing: the encoders, the SaveTiffAs*
// adapters and PrepareTranscodedOutput here (in a PreparedOutput), the copy
// and the format table's writers above them. Only Written means every byte
// went out (into the sink, or into the output's temporary file, complete).
//
//   Refused      the picture or the request cannot be written as asked; decided
//                before any byte reached the sink. The reason says why in words,
//                e.g. "a width of 70000 is more than JPEG's 65500".
//   LoadFailed   the input could not be read; the reason is the loader's text,
//                "Unable to open file '<path>'" or "Unable to create TBitmap buffer".
//   SinkFailed   the output refused a byte or could not be created, synced or
//                renamed. From an OutputFile the reason is the failing call and
//                the system's text ("write: No space left on device") or
//                "abandoned"; an encoder writing to any other sink sees only the
//                refusal and leaves the reason empty.
//   OutOfMemory  an allocation failed; no reason. A writer takes any exception
//                for this, since nothing else in them throws.
//
// Reads as a bool where only success matters: `if (!SaveBitmap(...))`.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ulvenar {

enum class WriteStatus { Written, Refused, LoadFailed, SinkFailed, OutOfMemory };

class WriteResult {
 public:
  static WriteResult Written() noexcept { return WriteResult(WriteStatus::Written, {}); }
  static WriteResult Refused(std::string reason) noexcept {
    return WriteResult(WriteStatus::Refused, std::move(reason));
  }
  static WriteResult LoadFailed(std::string reason) noexcept {
    return WriteResult(WriteStatus::LoadFailed, std::move(reason));
  }
  static WriteResult SinkFailed(std::string reason = {}) noexcept {
    return WriteResult(WriteStatus::SinkFailed, std::move(reason));
  }
  static WriteResult OutOfMemory() noexcept { return WriteResult(WriteStatus::OutOfMemory, {}); }

  bool ok() const noexcept { return status_ == WriteStatus::Written; }
  explicit operator bool() const noexcept { return ok(); }
  WriteStatus status() const noexcept { return status_; }
  const std::string& reason() const noexcept { return reason_; }

  bool operator==(const WriteResult&) const = default;

 private:
  WriteResult(WriteStatus status, std::string reason) noexcept : status_(status), reason_(std::move(reason)) {}

  WriteStatus status_;
  std::string reason_;
};

// "refused", "sink failed", ...
const char* WriteStatusName(WriteStatus status) noexcept;

// One line that carries a result from one process to another (the writer
// program tells the run how its row ended): the status's name, a tab and the
// reason, any newline in it made a space; and the result read back from it,
// or nothing when the text is none.
std::string WriteResultLine(const WriteResult& result);
std::optional<WriteResult> ReadWriteResultLine(std::string_view line);

// A failed system call as a reason: "write: No space left on device".
std::string SystemCallFailure(const char* call, int error);

// The status, then the reason if there is one: "sink failed: write: File too large".
std::ostream& operator<<(std::ostream& out, WriteStatus status);
std::ostream& operator<<(std::ostream& out, const WriteResult& result);

}  // namespace ulvenar
