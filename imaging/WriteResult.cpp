/*
 * Turns a write result into text and back. One table of status names serves the log output, the
 * line sent between processes and the parser of that line, so a changed name changes all three
 * together. A name must stay unique and free of tabs, or the parser picks the wrong status or
 * none.
 */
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
  // Reached only by a value outside the enumerators; the parser never accepts this name.
  return "unknown";
}

std::string WriteResultLine(const WriteResult& result) {
  std::string reason = result.reason();
  // A line break inside the reason would end the record early, so the original breaks are lost on
  // reading back.
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ' ';
  return std::string(WriteStatusName(result.status())) + "\t" + reason + "\n";
}

std::optional<WriteResult> ReadWriteResultLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // The first tab splits, so later tabs stay in the reason: "refused\ta\tb" gives Refused with
  // "a\tb".
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, tab);
  std::string reason(line.substr(tab + 1));
  for (const WriteStatus status : {WriteStatus::Written, WriteStatus::Refused, WriteStatus::LoadFailed,
                                   WriteStatus::SinkFailed, WriteStatus::OutOfMemory}) {
    if (name != WriteStatusName(status)) continue;
    switch (status) {
      // Text after the tab is dropped here, since this status carries no reason.
      case WriteStatus::Written: return WriteResult::Written();
      case WriteStatus::Refused: return WriteResult::Refused(std::move(reason));
      case WriteStatus::LoadFailed: return WriteResult::LoadFailed(std::move(reason));
      case WriteStatus::SinkFailed: return WriteResult::SinkFailed(std::move(reason));
      case WriteStatus::OutOfMemory: return WriteResult::OutOfMemory();
    }
  }
  return std::nullopt;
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
