/*
 * Opens Qt file and message dialogs without blocking and reports their result through a callback.
 * Each dialog is created on the heap with WA_DeleteOnClose, so it frees itself after closing. The
 * options choose the mode, filters, starting folder and button labels, and the callback is run at
 * most once when finished fires.
 */
#include "qt/qt_dialogs.h"

#include <memory>

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace webshell::qt {

namespace {

// For example, name "Images" with extensions {"png","jpg"} gives "Images (*.png *.jpg)"; an
// extension of "*" stays "*".
QString filter_text(const DialogFilter& filter) {
  QStringList patterns;
  for (const std::string& ext : filter.extensions) {
    patterns << (ext == "*" ? QStringLiteral("*") : QStringLiteral("*.") + QString::fromStdString(ext));
  }
  return QStringLiteral("%1 (%2)").arg(QString::fromStdString(filter.name), patterns.join(u' '));
}

}  // namespace

void open_file_dialog(QWidget* parent, const FileDialogOptions& options, bool save,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (!options.title.empty()) dialog->setWindowTitle(QString::fromStdString(options.title));
  // Saving takes precedence over `directory`: a save dialog always accepts any file name.
  if (save) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
  } else if (options.directory) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog->setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  // Filters are left out only when picking a folder; save dialogs keep them.
  if (!options.filters.empty() && !(options.directory && !save)) {
    QStringList filters;
    for (const DialogFilter& filter : options.filters) filters << filter_text(filter);
    dialog->setNameFilters(filters);
  }
  if (!options.default_path.empty()) {
    const QString path = QString::fromStdString(options.default_path);
    const QFileInfo info(path);
    // A folder opens the dialog there; otherwise, e.g. "/home/a/out.txt" opens /home/a with
    // out.txt preselected, and only the name is set when that folder does not exist.
    if (info.isDir()) {
      dialog->setDirectory(path);
    } else {
      if (info.dir().exists()) dialog->setDirectory(info.dir());
      dialog->selectFile(info.fileName());
    }
  }
  // `finished` may come once only; the callback runs once.
  auto callback = std::make_shared<decltype(done)>(std::move(done));
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, callback](int result) {
    // The shared callback is emptied before it runs, so a repeated finished does nothing.
    if (!*callback) return;
    auto run = std::move(*callback);
    *callback = nullptr;
    if (result != QDialog::Accepted) {
      run(std::nullopt);
      return;
    }
    std::vector<std::string> paths;
    for (const QString& file : dialog->selectedFiles()) paths.push_back(file.toStdString());
    // An accepted dialog with no selection is reported as a cancel.
    if (paths.empty()) run(std::nullopt);
    else run(std::move(paths));
  });
  // open() is window-modal and returns immediately.
  dialog->open();
}

void open_message_dialog(QWidget* parent, const QString& default_title,
                         const MessageOptions& options, std::function<void(bool)> done) {
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(options.title.empty() ? default_title : QString::fromStdString(options.title));
  box->setText(QString::fromStdString(options.text));
  box->setTextFormat(Qt::PlainText);
  // `cancel` stays null for a plain message, which has a single button.
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
  const QString ok_label = QString::fromStdString(options.ok_label);
  const QString cancel_label = QString::fromStdString(options.cancel_label);
  switch (options.kind) {
    case MessageKind::message:
      box->setIcon(QMessageBox::Information);
      ok = box->addButton(QMessageBox::Ok);
      break;
    case MessageKind::ask:
      box->setIcon(QMessageBox::Question);
      ok = box->addButton(QMessageBox::Yes);
      cancel = box->addButton(QMessageBox::No);
      break;
    case MessageKind::confirm:
      box->setIcon(QMessageBox::Warning);
      ok = box->addButton(QMessageBox::Ok);
      cancel = box->addButton(QMessageBox::Cancel);
      break;
  }
  if (!ok_label.isEmpty()) ok->setText(ok_label);
  if (cancel && !cancel_label.isEmpty()) cancel->setText(cancel_label);
  box->setDefaultButton(ok);
  // Without a cancel button, Escape presses ok, so the result is then true.
  box->setEscapeButton(cancel ? static_cast<QAbstractButton*>(cancel) : ok);

  auto callback = std::make_shared<std::function<void(bool)>>(std::move(done));
  QObject::connect(box, &QMessageBox::finished, box, [box, ok, callback](int) {
    if (!*callback) return;
    auto run = std::move(*callback);
    *callback = nullptr;
    // True only when the ok button was the one clicked; any other way of closing gives false.
    run(box->clickedButton() == ok);
  });
  box->open();
}

}  // namespace webshell::qt
