#include "OpenDialog.h"

#include <QFileDialog>

namespace ulvenar {

QFileDialog* CreateOpenDialog(QWidget* owner) {
  auto* dialog = new QFileDialog(owner);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilters({QStringLiteral("CR2 Files (*.cr2)"), QStringLiteral("CRW Files (*.crw)")});
  dialog->selectNameFilter(QStringLiteral("CR2 Files (*.cr2)"));
  dialog->setDefaultSuffix(QStringLiteral("cr2"));
  dialog->setSizeGripEnabled(true);
  // Cameras name their files in upper case: the patterns must match either case.
  dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
  return dialog;
}

}  // namespace ulvenar
