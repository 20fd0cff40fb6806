// The temporary names one row's decoding uses: a copy of the raw file and the
// TIFF the decoder writes beside it, in a folder of the slot's own (mode 0700)
// inside the private folder (PrivateTempFolder.h). The decoder may reach its
// slot's folder alone, so a hostile raw in a batch cannot read or alter the
// other rows' files. A run draws one slot for each row it decodes at once and
// reuses it row after row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ulvenar {

struct DecoderSlot {
  std::string folder;    // the slot's own folder: where the decoder may write
  std::string rawPath;   // "~~" + hex digits + "temp.cr2"
  std::string tiffPath;  // rawPath with ".tiff" in place of its extension

  // Removes the raw copy and the TIFF where they exist; never fails.
  void DeleteTempFiles() const;
  // The slot is done with: its folder goes with everything in it (the files,
  // the placeholder, anything a decoder left there); never fails.
  void Remove() const;
};

// A new slot in a new folder inside `privateFolder`; nothing when that folder
// or the temporary names cannot be made.
std::optional<DecoderSlot> DrawDecoderSlot(const std::string& privateFolder);

// Inside `folder`: creates "~~" + hex digits + ".tmp" exclusively as a
// placeholder, changes its extension to `suffix` and returns that path,
// drawing again while a file of the derived name exists. Empty on failure.
// The placeholder stays, keeping its number taken.
std::string MakeTempFileName(const std::string& folder, const std::string& suffix);

// MakeTempFileName with the placeholder numbers taken from `drawNumber`
// instead of a random source, so that tests can force collisions. Gives up
// (empty result) after a fixed number of attempts, or at once when the folder
// refuses a new file for any reason other than the name being taken.
std::string MakeTempFileName(const std::string& folder, const std::string& suffix,
                             const std::function<std::uint32_t()>& drawNumber);

}  // namespace ulvenar
