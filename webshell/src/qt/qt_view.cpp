#include "qt/qt_view.h"

#include <span>

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QWebEngineContextMenuRequest>

namespace webshell::qt {

namespace {

using Flag = QWebEngineContextMenuRequest::EditFlag;

struct EditEntry {
  QWebEnginePage::WebAction action;
  Flag flag;
  bool separator_before;
};

constexpr EditEntry kFieldEntries[] = {
    {QWebEnginePage::Undo, Flag::CanUndo, false},
    {QWebEnginePage::Redo, Flag::CanRedo, false},
    {QWebEnginePage::Cut, Flag::CanCut, true},
    {QWebEnginePage::Copy, Flag::CanCopy, false},
    {QWebEnginePage::Paste, Flag::CanPaste, false},
    {QWebEnginePage::SelectAll, Flag::CanSelectAll, true},
};

constexpr EditEntry kSelectionEntries[] = {
    {QWebEnginePage::Copy, Flag::CanCopy, false},
    {QWebEnginePage::SelectAll, Flag::CanSelectAll, false},
};

}  // namespace

QMenu* edit_menu_for(QWebEnginePage& page, const QWebEngineContextMenuRequest& request,
                     QWidget* parent) {
  std::span<const EditEntry> entries;
  if (request.isContentEditable()) {
    entries = kFieldEntries;
  } else if (!request.selectedText().isEmpty()) {
    entries = kSelectionEntries;
  } else {
    return nullptr;
  }
  auto* menu = new QMenu(parent);
  QPointer<QWebEnginePage> target(&page);
  for (const EditEntry& entry : entries) {
    if (entry.separator_before) menu->addSeparator();
    // The engine's own texts, translated as the rest of Qt.
    auto* action = menu->addAction(page.action(entry.action)->text());
    action->setData(static_cast<int>(entry.action));
    action->setEnabled(request.editFlags().testFlag(entry.flag));
    QObject::connect(action, &QAction::triggered, menu, [target, which = entry.action] {
      if (target) target->triggerAction(which);
    });
  }
  return menu;
}

void ShellView::contextMenuEvent(QContextMenuEvent* event) {
  QWebEngineContextMenuRequest* request = lastContextMenuRequest();
  if (!request || !page()) return;
  QMenu* menu = edit_menu_for(*page(), *request, this);
  if (!menu) return;
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  menu->popup(event->globalPos());
}

}  // namespace webshell::qt
