#include "qt/qt_menus.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QProxyStyle>
#include <QShortcut>
#include <QStringList>

namespace webshell::qt {

namespace {

QString modifier_for(const QString& token) {
  const QString t = token.toLower();
  if (t == u"cmdorctrl" || t == u"commandorcontrol" || t == u"ctrl" || t == u"control") {
    return QStringLiteral("Ctrl");
  }
  if (t == u"cmd" || t == u"command" || t == u"super" || t == u"meta") return QStringLiteral("Meta");
  if (t == u"alt" || t == u"option") return QStringLiteral("Alt");
  if (t == u"shift") return QStringLiteral("Shift");
  return {};
}

QAction* make_action(const MenuNode& item, const MenuChosen& chosen, QObject* parent) {
  auto* action = new QAction(menu_text(item.text), parent);
  action->setEnabled(item.enabled);
  if (item.accelerator) {
    const QKeySequence keys = key_sequence_for(*item.accelerator);
    if (!keys.isEmpty()) action->setShortcut(keys);
  }
  QObject::connect(action, &QAction::triggered, action,
                   [chosen, id = item.id] { chosen(id); });
  return action;
}

void fill_menu(QMenu* menu, const MenuNode& node, const MenuChosen& chosen) {
  for (const MenuPtr& child : node.children) {
    if (!child) continue;
    if (child->kind == MenuNode::Kind::item) {
      menu->addAction(make_action(*child, chosen, menu));
    } else {
      QMenu* sub = menu->addMenu(menu_text(child->text));
      sub->menuAction()->setEnabled(child->enabled);
      fill_menu(sub, *child, chosen);
    }
  }
}

QImage image_from_rgba(std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || width > 4096 || height > 4096) return {};
  if (rgba.size() != std::size_t{width} * height * 4) return {};
  // Copied: the pixels belong to the caller.
  return QImage(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                static_cast<qsizetype>(width) * 4, QImage::Format_RGBA8888)
      .copy();
}

QIcon icon_from(const QImage& image) {
  if (image.isNull()) {
    QPixmap blank(32, 32);
    blank.fill(Qt::transparent);
    return QIcon(blank);
  }
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace

QKeySequence key_sequence_for(std::string_view accelerator) {
  const QStringList parts =
      QString::fromUtf8(accelerator.data(), static_cast<qsizetype>(accelerator.size()))
          .split(u'+');
  QStringList portable;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString part = parts[i].trimmed();
    if (part.isEmpty()) return {};
    const QString modifier = i + 1 < parts.size() ? modifier_for(part) : QString();
    if (i + 1 < parts.size() && modifier.isEmpty()) return {};
    portable << (modifier.isEmpty() ? part : modifier);
  }
  const QKeySequence keys = QKeySequence::fromString(portable.join(u'+'), QKeySequence::PortableText);
  return keys.count() == 1 && keys[0].key() != Qt::Key_unknown ? keys : QKeySequence();
}

QString menu_text(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(u'&', QStringLiteral("&&"));
  return shown;
}

namespace {

// Alt pressed and let go on its own puts the bar in keyboard mode, whichever style is in use.
class AltNavigationStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

void open_from_keyboard(QMenuBar* bar) {
  for (QAction* top : bar->actions()) {
    if (top->isEnabled() && top->isVisible()) {
      bar->setActiveAction(top);
      return;
    }
  }
}

}  // namespace

QMenuBar* build_menu_bar(const MenuNode& root, const MenuChosen& chosen, QWidget* parent) {
  auto* bar = new QMenuBar(parent);
  auto* style = new AltNavigationStyle;
  style->setParent(bar);
  bar->setStyle(style);
  // F10 opens the bar from the keyboard, as on the desktops our users come from. With no access
  // keys in the texts, the arrows move, Enter chooses and Esc leaves.
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), bar);
  f10->setContext(Qt::WindowShortcut);
  QObject::connect(f10, &QShortcut::activated, bar, [bar] { open_from_keyboard(bar); });
  for (const MenuPtr& child : root.children) {
    if (!child) continue;
    if (child->kind == MenuNode::Kind::item) {
      bar->addAction(make_action(*child, chosen, bar));
    } else {
      QMenu* sub = bar->addMenu(menu_text(child->text));
      sub->menuAction()->setEnabled(child->enabled);
      fill_menu(sub, *child, chosen);
    }
  }
  return bar;
}

QMenu* build_menu(const MenuNode& root, const MenuChosen& chosen, QWidget* parent) {
  auto* menu = new QMenu(parent);
  fill_menu(menu, root, chosen);
  return menu;
}

QIcon icon_for(const std::optional<Image>& image) {
  if (!image) return icon_from({});
  return icon_from(image_from_rgba(image->width, image->height, image->rgba));
}

QIcon icon_for(const ImageView& image) {
  return icon_from(image_from_rgba(image.width, image.height, image.rgba));
}

}  // namespace webshell::qt
