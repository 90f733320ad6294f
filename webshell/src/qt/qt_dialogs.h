// Native dialogs that do not block the event loop: each answers through its callback.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "webshell/backend.h"

class QWidget;

namespace webshell::qt {

void open_file_dialog(QWidget* parent, const FileDialogOptions& options, bool save,
                      std::function<void(std::optional<std::vector<std::string>>)> done);
void open_message_dialog(QWidget* parent, const QString& default_title,
                         const MessageOptions& options, std::function<void(bool)> done);

}  // namespace webshell::qt
