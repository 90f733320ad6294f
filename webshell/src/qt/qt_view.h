// The web view of an application window. Its context menu holds only the editing actions that
// apply where the user clicked; the engine's own menu (back, reload, view source, inspect) is
// never offered.
#pragma once

#include <QWebEngineView>

class QMenu;
class QWebEngineContextMenuRequest;

namespace webshell::qt {

// The editing menu for a request: undo, redo, cut, copy, paste and select all on an editable
// field; copy and select all over selected text; none elsewhere. Each action carries its
// QWebEnginePage::WebAction as data.
QMenu* edit_menu_for(QWebEnginePage& page, const QWebEngineContextMenuRequest& request,
                     QWidget* parent);

class ShellView : public QWebEngineView {
  Q_OBJECT
 public:
  explicit ShellView(QWidget* parent) : QWebEngineView(parent) {}

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace webshell::qt
