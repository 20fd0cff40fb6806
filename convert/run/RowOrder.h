// Which row may go ahead of its turn. Two rows of a run may touch the same
// file: a row whose source is the output of an earlier row is not copied
// before that row's turn is over, and a row whose output name an earlier row
// shares is not written before that row's turn is over, and not at all when
// that row's output was written.
#pragma once

#include <string>
#include <vector>

namespace ulvenar {

class RowOrder {
 public:
  RowOrder(const std::vector<std::string>& sources, const std::vector<std::string>& outputs);

  bool MayCopy(int row) const;
  bool MayWrite(int row) const;
  // The row's turn is over; `outputWritten` says whether its output is in place.
  void FinishRow(int row, bool outputWritten);

 private:
  const std::vector<std::string>& sources_;
  const std::vector<std::string>& outputs_;
  std::vector<bool> turnOver_;
  std::vector<bool> written_;
};

}  // namespace ulvenar
