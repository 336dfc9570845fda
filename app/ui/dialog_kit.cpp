/*
 * Builds the small widgets that dialogs share and packs a question with its row of answers into a
 * DialogRequest. The request carries a build function that runs later, when the dialog is opened;
 * it creates the body, and a click on a button hands that button's value to the close callback.
 * Two layout helpers stand apart from this: one empties a layout along with its widgets, the other
 * scrolls a widget into view on a later turn of the event loop.
 */
#include "ui/dialog_kit.h"

#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "theme/icon_font.h"

namespace quelto::dialog_kit {

QLabel *dialogLabel(const QString &text, QWidget *parent, const LabelSpec &spec)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!spec.name.isEmpty())
        label->setObjectName(spec.name);
    // A spec with size 0, not bold and without ownFont skips setFont, so the label goes on
    // inheriting. The default spec sets a font even though it changes neither size nor weight.
    if (spec.ownFont || spec.pointSize > 0 || spec.bold) {
        QFont font = label->font();
        if (spec.pointSize > 0)
            font.setPointSize(spec.pointSize);
        if (spec.bold)
            font.setWeight(QFont::Bold);
        label->setFont(font);
    }
    return label;
}

QPushButton *dialogButton(const QString &text, const QString &name, bool filled, const KitStyle::ButtonLook &look,
                          QWidget *parent, QRgb colour)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    if (look.minHeight > 0)
        button->setMinimumHeight(look.minHeight);
    button->setStyleSheet(KitStyle::buttonSheet(look, filled, colour));
    return button;
}

QPushButton *choiceButton(const ChoiceButton &spec, const KitStyle::ButtonLook &look, QWidget *parent)
{
    const QString name = spec.name.isEmpty() ? QStringLiteral("choice:") + spec.label : spec.name;
    QPushButton *button = dialogButton(spec.label, name, spec.filled, look, parent);
    if (!spec.icon.isEmpty())
        button->setIcon(materialIcon(spec.icon, KitStyle::kButtonIconSize,
                                     QColor(spec.filled ? VelmoraPalette::kOnAccent : VelmoraPalette::kAccent)));
    return button;
}

QHBoxLayout *choiceButtonRow(const QList<ChoiceButton> &buttons, const CloseWith &close, const KitStyle::ButtonLook &look,
                             QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (const ChoiceButton &spec : buttons) {
        QPushButton *button = choiceButton(spec, look, parent);
        // Copied because the click comes after this loop, when the list that `spec` refers into
        // may be gone.
        const QVariant value = spec.value;
        QObject::connect(button, &QPushButton::clicked, button, [close, value] { close(value); });
        row->addWidget(button);
    }
    return row;
}

DialogRequest choiceDialog(const ChoiceDialog &dialog)
{
    DialogRequest request;
    request.name = dialog.name;
    // With a title icon request.title stays empty, so showDialog adds no title label of its own
    // and the title is not shown twice.
    const bool titleInBody = !dialog.titleIcon.isEmpty();
    if (!titleInBody)
        request.title = dialog.title;
    request.dismissible = dialog.dismissible;
    // The lambda owns a copy of `dialog`, since it runs after this function has returned.
    request.build = [dialog, titleInBody](QWidget *parent, const CloseWith &close) {
        const KitStyle::ChoiceLook &look = dialog.look;
        auto *body = new QWidget(parent);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(KitStyle::kChoiceSideMargin, look.topMargin, KitStyle::kChoiceSideMargin,
                                   KitStyle::kChoiceBottomMargin);
        column->setSpacing(KitStyle::kChoiceSpacing);
        if (titleInBody) {
            auto *row = new QHBoxLayout;
            row->setSpacing(KitStyle::kChoiceTitleSpacing);
            const int size = KitStyle::kChoiceTitleIconSize;
            auto *icon = new QLabel(body);
            icon->setTextFormat(Qt::PlainText);
            icon->setPixmap(materialIcon(dialog.titleIcon, size, dialog.titleIconColour).pixmap(size, size));
            icon->setFixedSize(size, size);
            row->addWidget(icon);
            row->addWidget(dialogLabel(dialog.title, body, {QStringLiteral("panelTitle"), KitStyle::kChoiceTitlePointSize, true}), 1);
            column->addLayout(row);
        }
        QLabel *text = dialogLabel(dialog.text, body, {dialog.textName, 0, false, look.ownFont});
        if (dialog.scrollText) {
            auto *scroll = new QScrollArea(body);
            scroll->setFrameShape(QFrame::NoFrame);
            // The text takes the viewport's width and wraps there, so a long text grows downwards
            // and scrolls vertically.
            scroll->setWidgetResizable(true);
            scroll->setWidget(text);
            scroll->setMaximumHeight(KitStyle::kChoiceScrollMaxHeight);
            column->addWidget(scroll);
        } else {
            column->addWidget(text);
        }
        column->addLayout(choiceButtonRow(dialog.buttons, close, look.buttons, body));
        return body;
    };
    return request;
}

// Items leave from the front: with 5 items and keep = 2 the first three go and the last two stay.
void clearLayout(QLayout *layout, Disposal disposal, int keep)
{
    while (layout->count() > keep) {
        // takeAt passes ownership of the item to this loop, so the item is deleted below,
        // separately from its widget.
        QLayoutItem *item = layout->takeAt(0);
        if (QWidget *widget = item->widget()) {
            if (disposal == Disposal::now) {
                delete widget;
            } else {
                widget->hide();
                widget->setObjectName(QString());
                widget->setParent(nullptr);
                widget->deleteLater();
            }
        }
        // A nested layout is emptied completely, as `keep` counts items of the outer layout only.
        // The item is then the inner layout itself, so deleting it removes both.
        if (QLayout *inner = item->layout())
            clearLayout(inner, disposal);
        delete item;
    }
}

void revealInScrollAreas(QWidget *widget)
{
    QPointer<QWidget> target(widget);
    // With `widget` as context the call is dropped if the widget is destroyed first.
    QTimer::singleShot(0, widget, [target] {
        if (!target || !target->isVisible())
            return;
        for (QWidget *w = target->parentWidget(); w; w = w->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(w)) {
                // Pending layout changes are applied before scrolling, otherwise the area would
                // scroll by outdated positions and sizes.
                if (area->widget() && area->widget()->layout())
                    area->widget()->layout()->activate();
                area->ensureWidgetVisible(target, 0, 16);
            }
        }
    });
}

}  // namespace quelto::dialog_kit
