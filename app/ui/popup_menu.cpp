#include "ui/popup_menu.h"

#include <QMenu>
#include <QPushButton>
#include <QWidgetAction>
#include <QTimer>

#include <algorithm>

#include "theme/chat_style.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"
#include "ui/completion.h"

namespace quelto {

namespace {
constexpr int kItemHeight = 40;
constexpr int kIconSize = 18;
constexpr int kEmojiPixels = 22;
}  // namespace

QPoint keptInside(const QRect &area, const QPoint &wanted, const QSize &size)
{
    if (!area.isValid())
        return wanted;
    int x = wanted.x();
    int y = wanted.y();
    // Past the right or bottom edge: the menu opens leftwards or upwards from the point, as far
    // as that goes, and never past the left or top edge.
    if (x + size.width() > area.right() + 1)
        x = std::max(area.left(), std::min(x, area.right() + 1) - size.width());
    if (y + size.height() > area.bottom() + 1)
        y = std::max(area.top(), std::min(y, area.bottom() + 1) - size.height());
    x = std::max(x, area.left());
    y = std::max(y, area.top());
    return {x, y};
}

QCoro::Task<std::optional<QString>> showPopupMenu(QWidget *parent, PopupMenuRequest request, QMenu **opened)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(request.name.isEmpty() ? QStringLiteral("popupMenu") : request.name);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(KitStyle::popupMenu());
    Completion<std::optional<QString>> chosen;
    for (const PopupMenuItem &item : request.items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        // Each entry is a flat button row, so a danger entry can draw its icon and label in red.
        const QColor colour = QColor::fromRgba(item.danger ? VelmoraPalette::kError : VelmoraPalette::kOnSurface);
        auto *action = new QWidgetAction(menu);
        auto *row = new QPushButton(item.subtitle.isEmpty() ? item.label : item.label + QLatin1Char('\n') + item.subtitle, menu);
        row->setEnabled(item.enabled);
        row->setObjectName(item.value);
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setFixedHeight(item.subtitle.isEmpty() ? kItemHeight : kItemHeight + 14);
        row->setMinimumWidth(200);
        if (!item.icon.isEmpty()) {
            row->setIcon(materialIcon(item.icon, kIconSize, item.colour.isValid() ? item.colour : colour));
            row->setIconSize(QSize(kIconSize, kIconSize));
        }
        row->setStyleSheet(KitStyle::popupEntry(colour));
        if (request.emojiLabels)
            row->setFont(ChatStyle::emojiOnlyFont(row->font(), kEmojiPixels));
        action->setDefaultWidget(row);
        action->setData(item.value);
        menu->addAction(action);
        const QString value = item.value;
        QObject::connect(row, &QPushButton::clicked, menu, [chosen, value, menu] {
            chosen.complete(value);
            menu->close();
        });
    }
    // A choice triggers its action before the menu hides, so the hide answers only when nothing
    // was chosen; it waits one turn for the trigger that follows a click.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [chosen] {
        QTimer::singleShot(0, [chosen] { chosen.complete(std::nullopt); });
    });
    QObject::connect(menu, &QObject::destroyed, [chosen] { chosen.complete(std::nullopt); });
    if (opened)
        *opened = menu;
    QPoint at = request.globalPosition;
    if (QWidget *window = parent ? parent->window() : nullptr) {
        menu->ensurePolished();
        menu->adjustSize();
        at = keptInside(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()), at, menu->sizeHint());
    }
    menu->popup(at);
    co_return co_await chosen.wait();
}

}  // namespace quelto
