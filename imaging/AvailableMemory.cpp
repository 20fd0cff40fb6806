/*
 * Finds how much memory can be used now by trying sources in order. AvailableMemoryBytes asks
 * ReadMemAvailable, which gathers the kernel's text in a stack buffer and hands it to
 * ParseMemAvailable. An empty result at either step leads to the sysconf figure. No state is kept
 * between calls.
 */
#include "AvailableMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace ulvenar {

std::uint64_t PhysicalMemoryBytes() noexcept {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1, which the casts below would turn into a huge factor.
  if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo) noexcept {
  constexpr std::string_view kKey = "MemAvailable:";
  std::size_t at = 0;
  for (;;) {
    // Tested only at line starts. After a final newline `at` equals size(), which compare still
    // accepts without throwing.
    if (meminfo.compare(at, kKey.size(), kKey) == 0) break;
    at = meminfo.find('\n', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  at += kKey.size();
  while (at < meminfo.size() && meminfo[at] == ' ') ++at;
  constexpr std::uint64_t kMaxKilobytes = std::numeric_limits<std::uint64_t>::max() / 1024;
  std::uint64_t kilobytes = 0;
  std::size_t digits = 0;
  for (; at < meminfo.size() && meminfo[at] >= '0' && meminfo[at] <= '9'; ++at, ++digits) {
    const unsigned digit = static_cast<unsigned>(meminfo[at] - '0');
    // Keeps kilobytes * 10 + digit within kMaxKilobytes, so the final * 1024 cannot wrap:
    // 18014398509481983 passes, 18014398509481984 does not.
    if (kilobytes > (kMaxKilobytes - digit) / 10) return std::nullopt;
    kilobytes = kilobytes * 10 + digit;
  }
  const std::string_view rest = meminfo.substr(at);
  // Requiring the unit also rejects a number cut short by the end of the text.
  if (digits == 0 || !(rest.starts_with(" kB\n") || rest == " kB")) return std::nullopt;
  return kilobytes * 1024;
}

std::optional<std::uint64_t> ReadMemAvailable() noexcept {
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The line is among the first few; the whole file is under 2 KiB today.
  char text[8192];
  std::size_t used = 0;
  while (used < sizeof text) {
    const ssize_t got = ::read(fd, text + used, sizeof text - used);
    if (got < 0 && errno == EINTR) continue;
    // An error ends the loop like end of file; the parser judges whatever arrived.
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return ParseMemAvailable(std::string_view(text, used));
}

std::uint64_t AvailableMemoryBytes() noexcept {
  if (const std::optional<std::uint64_t> available = ReadMemAvailable()) return *available;
  return PhysicalMemoryBytes();
}

}  // namespace ulvenar
