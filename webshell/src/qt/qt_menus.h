// Menus drawn from the shell's menu trees, and tray images from RGBA pixels.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QIcon>
#include <QKeySequence>

#include "webshell/manifest.h"
#include "webshell/menu.h"

class QMenu;
class QMenuBar;
class QWidget;

namespace webshell::qt {

using MenuChosen = std::function<void(const std::string& item_id)>;

// "CmdOrCtrl+Q" -> Ctrl+Q; an accelerator Qt cannot read gives an empty sequence.
QKeySequence key_sequence_for(std::string_view accelerator);
// A menu text as Qt shows it exactly as written: an "&" in it is doubled, so no letter becomes an
// access key.
QString menu_text(const std::string& text);

QMenuBar* build_menu_bar(const MenuNode& root, const MenuChosen& chosen, QWidget* parent);
QMenu* build_menu(const MenuNode& root, const MenuChosen& chosen, QWidget* parent);

// The image as an icon; a missing or malformed image gives a transparent one, which Qt
// still accepts for a tray icon.
QIcon icon_for(const std::optional<Image>& image);
QIcon icon_for(const ImageView& image);

}  // namespace webshell::qt
