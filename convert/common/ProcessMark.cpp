/*
 * A mark is made from this process's pid and start time, and later parsed and checked against
 * /proc. ProcessStartTime serves both ends, so the number written and the number checked come from
 * the same kernel field. No state is kept between calls.
 */
#include "ProcessMark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace ulvenar {
namespace {

std::string ProcFolder(pid_t pid) { return "/proc/" + std::to_string(pid); }

// Decimal digits up to the next '-', which is dropped with them.
template <class Number>
bool TakeNumber(std::string_view& text, Number& value) {
  // The dash is required: "12-345-x" gives 12, then 345, and leaves "x", while "12-345" fails at
  // its second number.
  const std::size_t end = text.find('-');
  if (end == std::string_view::npos || end == 0) return false;
  const std::string_view digits = text.substr(0, end);
  if (digits.size() > 1 && digits.front() == '0') return false;
  for (const char c : digits)
    if (c < '0' || c > '9') return false;
  // A number too large for its type is an error here, so it is refused instead of wrapping to
  // another process's pid.
  const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || stop != digits.data() + digits.size()) return false;
  text.remove_prefix(end + 1);
  return true;
}

}  // namespace

std::optional<std::uint64_t> ProcessStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const int descriptor = ::open((ProcFolder(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  // The line is far shorter than this: the command name is at most 64 bytes.
  char buffer[4096];
  std::size_t length = 0;
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer + length, sizeof buffer - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
    if (length == sizeof buffer) break;
  }
  ::close(descriptor);
  const std::string_view line(buffer, length);
  // The command name (field 2) is in parentheses and may hold spaces and ")".
  const std::size_t nameEnd = line.rfind(')');
  // Searching from the end matters: in "7 (a) b) S 1" the last ")" leaves " S 1", so S is field 3
  // and 1 is field 4.
  if (nameEnd == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(nameEnd + 1);
  constexpr int kStartTimeField = 22;
  for (int field = 3;; ++field) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == kStartTimeField) {
      std::uint64_t value = 0;
      const auto [stop, error] = std::from_chars(rest.data(), rest.data() + end, value);
      if (error != std::errc{} || stop != rest.data() + end) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
}

std::string OwnProcessMark() {
  const std::optional<std::uint64_t> started = ProcessStartTime(::getpid());
  return started ? std::to_string(::getpid()) + "-" + std::to_string(*started) : std::string();
}

std::optional<ProcessMark> TakeProcessMark(std::string_view& text) {
  // Parsing moves a copy, so a failure at the second number cannot leave the caller's text half
  // consumed.
  std::string_view rest = text;
  ProcessMark mark;
  if (!TakeNumber(rest, mark.pid) || mark.pid <= 0 || !TakeNumber(rest, mark.startTime)) return std::nullopt;
  text = rest;
  return mark;
}

bool ProcessGone(const ProcessMark& mark) {
  struct stat info = {};
  // Only ENOENT proves that the process is gone; another error, such as EACCES, proves nothing.
  if (::lstat(ProcFolder(mark.pid).c_str(), &info) != 0) return errno == ENOENT;
  const std::optional<std::uint64_t> started = ProcessStartTime(mark.pid);
  // With mark 50-700, a pid 50 started at 900 is a later process, so the marked one is gone.
  return started && *started != mark.startTime;
}

}  // namespace ulvenar
