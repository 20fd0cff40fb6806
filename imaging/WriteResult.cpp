#include "WriteResult.h"

#include <cstring>
#include <ostream>

namespace ulvenar {

const char* WriteStatusName(WriteStatus status) noexcept {
  switch (status) {
    case WriteStatus::Written: return "written";
    case WriteStatus::Refused: return "refused";
    case WriteStatus::LoadFailed: return "load failed";
    case WriteStatus::SinkFailed: return "sink failed";
    case WriteStatus::OutOfMemory: return "out of memory";
  }
  return "unknown";
}

std::string SystemCallFailure(const char* call, int error) {
  // glibc's texts for known numbers are constant strings, safe from any thread.
  return std::string(call) + ": " + std::strerror(error);
}

std::ostream& operator<<(std::ostream& out, WriteStatus status) { return out << WriteStatusName(status); }

std::ostream& operator<<(std::ostream& out, const WriteResult& result) {
  out << result.status();
  if (!result.reason().empty()) out << ": " << result.reason();
  return out;
}

}  // namespace ulvenar
