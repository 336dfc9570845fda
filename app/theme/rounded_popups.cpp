#include "theme/rounded_popups.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "theme/chat_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

namespace {

// Qt's own classes of these windows, by name: they are not public types.
constexpr char kToolTipClass[] = "QTipLabel";
constexpr char kComboPopupClass[] = "QComboBoxPrivateContainer";
constexpr char kStyledProperty[] = "queltoRoundedPopup";

QString comboPopupSheet()
{
    return QStringLiteral("QComboBoxPrivateContainer { background: %1; border: 1px solid %2; border-radius: %3px; }"
                          "QAbstractItemView { background: transparent; color: %4; border: none; outline: 0;"
                          " selection-background-color: %5; selection-color: %4; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kSurface), VelmoraPalette::css(VelmoraPalette::kOutline),
             QString::number(ChatStyle::kPopupRadius), VelmoraPalette::css(VelmoraPalette::kOnSurface),
             VelmoraPalette::css(VelmoraPalette::kContainer));
}

class RoundedPopups final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Polish comes before the window is first shown, while translucency can still be chosen.
        if (event->type() == QEvent::Polish && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow() && isRoundedPopup(widget))
                makeTranslucent(widget);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void makeTranslucent(QWidget *popup)
    {
        popup->setAttribute(Qt::WA_TranslucentBackground);
        popup->setAttribute(Qt::WA_NoSystemBackground);
        popup->setAutoFillBackground(false);
        // A drop-down's window is no descendant of the page in Qt's palette's eyes and draws its
        // panel in the platform's light colours: give it the theme's rounded panel, with the list
        // inside see-through.
        if (popup->inherits(kComboPopupClass) && !popup->property(kStyledProperty).toBool()) {
            popup->setProperty(kStyledProperty, true);
            popup->setStyleSheet(comboPopupSheet());
        }
    }
};

}  // namespace

bool isRoundedPopup(const QWidget *widget)
{
    return widget && (widget->inherits(kToolTipClass) || widget->inherits(kComboPopupClass));
}

void installRoundedPopups()
{
    static RoundedPopups *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new RoundedPopups(qApp);
    qApp->installEventFilter(filter);
}

}  // namespace quelto
