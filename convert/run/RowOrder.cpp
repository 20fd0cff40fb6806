/*
 * Decides from the paths and the finished turns whether a row may be copied or written early.
 * FinishRow records how a turn ended, and both questions look only at earlier rows.
 */
#include "RowOrder.h"

namespace ulvenar {

// Both lists are held by reference and must outlive this object unchanged.
RowOrder::RowOrder(const std::vector<std::string>& sources, const std::vector<std::string>& outputs)
    : sources_(sources), outputs_(outputs), turnOver_(sources.size(), false), written_(sources.size(), false) {}

bool RowOrder::MayCopy(int row) const {
  for (std::size_t earlier = 0; earlier < static_cast<std::size_t>(row); ++earlier)
    if (!turnOver_[earlier] && outputs_[earlier] == sources_[static_cast<std::size_t>(row)]) return false;
  return true;
}

bool RowOrder::MayWrite(int row) const {
  for (std::size_t earlier = 0; earlier < static_cast<std::size_t>(row); ++earlier) {
    if (outputs_[earlier] != outputs_[static_cast<std::size_t>(row)]) continue;
    // If rows 0 and 1 share an output, row 1 waits for row 0 and may then write only if row 0
    // wrote nothing.
    if (!turnOver_[earlier] || written_[earlier]) return false;
  }
  return true;
}

void RowOrder::FinishRow(int row, bool outputWritten) {
  turnOver_[static_cast<std::size_t>(row)] = true;
  written_[static_cast<std::size_t>(row)] = outputWritten;
}

}  // namespace ulvenar
