/*
 * Turns a writer's verdict into text and back, with the confinement numbers on the first line and
 * the result after it. Both functions must change together, since the reader accepts only the
 * layout the other one writes.
 */
#include "WriterVerdict.h"

#include <cstdio>

namespace ulvenar {

std::string VerdictText(const WriterVerdict& verdict) {
  char confined[64];
  std::snprintf(confined, sizeof confined, "confined %d %d %d %d\n", verdict.landlockAbi,
                verdict.namespaceConfined ? 1 : 0, verdict.filterInstalled ? 1 : 0, verdict.limitsSet ? 1 : 0);
  return confined + WriteResultLine(verdict.result);
}

std::optional<WriterVerdict> ReadVerdict(std::string_view text) {
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  const std::string first(text.substr(0, newline));
  WriterVerdict verdict;
  int namespaceConfined = 0, filterInstalled = 0, limitsSet = 0;
  char end = 0;
  // The final %c catches trailing characters: "confined 4 1 1 1" converts four items and passes,
  // "confined 4 1 1 1x" converts five and is refused.
  if (std::sscanf(first.c_str(), "confined %d %d %d %d%c", &verdict.landlockAbi, &namespaceConfined, &filterInstalled,
                  &limitsSet, &end) != 4)
    return std::nullopt;
  const std::optional<WriteResult> result = ReadWriteResultLine(text.substr(newline + 1));
  if (!result) return std::nullopt;
  verdict.namespaceConfined = namespaceConfined != 0;
  verdict.filterInstalled = filterInstalled != 0;
  verdict.limitsSet = limitsSet != 0;
  verdict.result = *result;
  return verdict;
}

}  // namespace ulvenar
