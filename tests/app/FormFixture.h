// The real window with a recording desktop, built for a chosen screen density
// (120 pixels per inch is the design's own).
#pragma once

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <memory>

#include "ConvertForms.h"
#include "QtPrinting.h"
#include "RecordingPlatform.h"

namespace ulvenar::test {

struct FormFixture {
  // `setup` tells the window's runs where their decoder is.
  explicit FormFixture(double dpi = kDesignDpi, RunSetup setup = ProgramRunSetup())
      : form(std::make_unique<TConvertForm>(platform, stop, std::move(setup), dpi)) {}

  // The caption of the rows, top to bottom.
  QStringList Rows() const {
    QStringList rows;
    for (int row = 0; row < form->FileListView->rowCount(); ++row) rows << form->FileListView->item(row, 0)->text();
    return rows;
  }
  // The selected rows' positions.
  std::vector<int> SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : form->FileListView->selectionModel()->selectedRows()) rows.push_back(index.row());
    return rows;
  }

  RecordingPlatform platform;
  StopToken stop;
  std::unique_ptr<TConvertForm> form;
};

}  // namespace ulvenar::test
