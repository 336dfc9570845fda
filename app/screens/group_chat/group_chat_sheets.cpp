/*
 * Prepares two sheets: one for picking a reaction, one for picking who receives a forwarded
 * message. Each function only fills in a SheetRequest; the widgets are made when its build
 * callback runs, from copies of the arguments. A choice leaves through the CloseWith callback, as
 * a single emoji from the reaction grid or as a list of names from the forward sheet. In the
 * forward sheet the recipient rows and the send button work on one shared list, while the search
 * field only changes which rows are visible.
 */
#include "screens/group_chat/group_chat_sheets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "theme/chat_style.h"
#include "theme/group_chat_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"

namespace quelto::group_sheets {

namespace {

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text keeps Qt from reading markup in the string, which QLabel would otherwise detect
    // by itself.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(GroupChatStyle::textSheet(VelmoraPalette::kOnSurface, GroupChatStyle::kSheetHeadingPixels, GroupChatStyle::kBold));
    return label;
}

}  // namespace

SheetRequest reactionPicker(const QStringList &emoji, const QString &current)
{
    SheetRequest sheet;
    sheet.name = QStringLiteral("groupReactionPicker");
    // Both values are captured by copy because the callback runs after this function has returned,
    // when the references may no longer be valid.
    sheet.build = [emoji, current](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        body->setMaximumHeight(GroupChatStyle::kReactionSheetMaxHeight);
        auto *column = new QVBoxLayout(body);
        column->addWidget(heading(QStringLiteral("Выберите реакцию"), body));
        auto *grid = new QGridLayout;
        grid->setSpacing(GroupChatStyle::kReactionGridSpacing);
        for (int i = 0; i < emoji.size(); ++i) {
            auto *cell = new QToolButton(body);
            cell->setObjectName(QStringLiteral("reaction-%1").arg(i));
            cell->setText(emoji.at(i));
            // The colour emoji font first: a text family may hold some emoji as outlines.
            cell->setFont(ChatStyle::emojiOnlyFont(cell->font(), GroupChatStyle::kReactionCellPixels));
            cell->setMinimumSize(GroupChatStyle::kReactionCellSize, GroupChatStyle::kReactionCellSize);
            cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            const bool chosen = emoji.at(i) == current;
            cell->setStyleSheet(GroupChatStyle::reactionCellSheet(chosen));
            const QString value = emoji.at(i);
            // The lambda keeps its own copies of close and value: the close reference and the
            // loop's locals are gone by the time a cell is clicked. With body as the context
            // object, the connection ends when body is destroyed.
            QObject::connect(cell, &QToolButton::clicked, body, [close, value] { close(value); });
            // Cells fill row by row: i = 8 lands in row 1, column 2, the third cell of the second
            // line.
            grid->addWidget(cell, i / 6, i % 6);
        }
        column->addLayout(grid);
        return body;
    };
    return sheet;
}

// Zero or less gives the prompt to choose someone, one gives the bare verb, and only from two up
// is the number shown, so 3 reads "Отправить (3)". The forward sheet calls this for the first
// label and again after each toggle.
QString forwardSendLabel(int chosen)
{
    if (chosen <= 0)
        return QStringLiteral("Выберите получателя");
    if (chosen == 1)
        return QStringLiteral("Отправить");
    return QStringLiteral("Отправить (") + QString::number(chosen) + QLatin1Char(')');
}

SheetRequest forwardSheet(const QStringList &candidates, const QString &label, const QString &preview)
{
    SheetRequest sheet;
    sheet.name = QStringLiteral("groupForward");
    sheet.maxHeightFraction = 0.72;
    sheet.build = [candidates, label, preview](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        auto *column = new QVBoxLayout(body);
        auto *title = new QHBoxLayout;
        auto *icon = new QLabel(body);
        icon->setTextFormat(Qt::PlainText);
        icon->setPixmap(materialIcon(QStringLiteral("forward"), 22, QColor::fromRgba(VelmoraPalette::kAccent)).pixmap(22, 22));
        title->addWidget(icon);
        title->addWidget(heading(QStringLiteral("Переслать сообщение"), body), 1);
        column->addLayout(title);

        auto *search = new QLineEdit(body);
        search->setObjectName(QStringLiteral("forwardSearch"));
        search->setPlaceholderText(QStringLiteral("Поиск получателей"));
        search->addAction(materialIcon(QStringLiteral("search"), 18, QColor::fromRgba(VelmoraPalette::kSecondaryText)),
                          QLineEdit::LeadingPosition);
        column->addWidget(search);

        auto *card = new QLabel(QStringLiteral("↪ Переслано от ") + label + QLatin1Char('\n') + preview, body);
        // The card shows the label and message preview as they are, so any tags in them stay
        // visible characters.
        card->setTextFormat(Qt::PlainText);
        card->setObjectName(QStringLiteral("forwardCard"));
        card->setWordWrap(true);
        card->setMaximumHeight(GroupChatStyle::kForwardCardMaxHeight);
        card->setStyleSheet(GroupChatStyle::forwardCardSheet());
        column->addWidget(card);

        auto *scroll = new QScrollArea(body);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *list = new QWidget(scroll);
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        // The list is made afresh on every build, so a newly built sheet starts with nobody
        // chosen. Shared ownership keeps it alive for the row and send handlers after build
        // returns.
        auto chosen = std::make_shared<QStringList>();
        // The button is created before the rows because their toggle handlers capture it, but it
        // joins the layout last and so sits below the list.
        auto *send = new QPushButton(forwardSendLabel(0), body);
        send->setObjectName(QStringLiteral("forwardSend"));
        send->setEnabled(false);
        QList<QToolButton *> buttons;
        for (const QString &name : candidates) {
            auto *row = new QToolButton(list);
            row->setObjectName(QStringLiteral("forward-") + name);
            row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            row->setCheckable(true);
            // The two-argument arg() fills both places in one pass, so a name that itself contains
            // "%1" is left intact. The name "anna" is shown as "A   anna".
            row->setText(QStringLiteral("%1   %2").arg(name.left(1).toUpper(), name));
            row->setIcon(materialIcon(QStringLiteral("radio_button_unchecked"), 20, QColor::fromRgba(VelmoraPalette::kSecondaryText)));
            // The bare name is kept as a property because the row's text also carries the initial;
            // the search filter reads this instead of the text.
            row->setProperty("candidate", name);
            QObject::connect(row, &QToolButton::toggled, body, [row, name, chosen, send](bool on) {
                // The check keeps a name from entering the list twice. Names are appended as they
                // are switched on, so one that is switched off and on again moves to the end.
                if (on && !chosen->contains(name))
                    chosen->append(name);
                if (!on)
                    chosen->removeAll(name);
                row->setIcon(materialIcon(on ? QStringLiteral("check_circle") : QStringLiteral("radio_button_unchecked"), 20,
                                          QColor::fromRgba(on ? VelmoraPalette::kAccent : VelmoraPalette::kSecondaryText)));
                send->setText(forwardSendLabel(int(chosen->size())));
                send->setEnabled(!chosen->isEmpty());
            });
            rows->addWidget(row);
            buttons.append(row);
        }
        // A query that matches no one says so instead of leaving the list blank.
        auto *noMatch = new QLabel(QStringLiteral("Ничего не найдено"), list);
        noMatch->setTextFormat(Qt::PlainText);
        noMatch->setObjectName(QStringLiteral("forwardNoMatch"));
        noMatch->setAlignment(Qt::AlignCenter);
        noMatch->setStyleSheet(GroupChatStyle::textSheet(VelmoraPalette::kSecondaryText, GroupChatStyle::kPickNamePixels, GroupChatStyle::kRegular));
        noMatch->hide();
        rows->addWidget(noMatch);
        // The stretch takes up spare height, so a short list stays at the top.
        rows->addStretch();
        scroll->setWidget(list);
        column->addWidget(scroll, 1);
        // Filtering only hides rows and leaves their checked state alone, so a recipient chosen
        // earlier stays chosen while out of view and is still sent. An empty filter is contained
        // in every name and brings all rows back.
        QObject::connect(search, &QLineEdit::textChanged, body, [buttons, noMatch](const QString &text) {
            const QString filter = text.trimmed().toLower();
            bool any = false;
            for (QToolButton *row : buttons) {
                const bool match = row->property("candidate").toString().toLower().contains(filter);
                row->setVisible(match);
                any = any || match;
            }
            noMatch->setVisible(!any);
        });
        column->addWidget(send);
        QObject::connect(send, &QPushButton::clicked, body, [close, chosen] {
            // The list is copied into the result, so the receiver does not share the sheet's own
            // list.
            if (!chosen->isEmpty())
                close(QVariant(*chosen));
        });
        return body;
    };
    return sheet;
}

}  // namespace quelto::group_sheets
