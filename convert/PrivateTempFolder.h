// The program's private temporary folder and the names drawn inside it.
// CreatePrivateTempFolder and MakeTempFileName themselves are declared in
// DecoderStage.h; this adds what tests and the decoder stage need beyond them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ulvenar {

// MakeTempFileName with the placeholder numbers taken from `drawNumber`
// instead of a random source, so that tests can force collisions. Gives up
// (empty result) after a fixed number of attempts, or at once when the folder
// refuses a new file for any reason other than the name being taken.
std::string MakeTempFileName(const std::string& folder, const std::string& suffix,
                             const std::function<std::uint32_t()>& drawNumber);

// Removes `folder` and everything in it; symbolic links inside are removed,
// never followed. Failures are ignored.
void RemoveFolderTree(const std::string& folder) noexcept;

}  // namespace ulvenar
