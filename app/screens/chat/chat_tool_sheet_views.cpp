// The ChatGPT and translation sheets of the open conversation, and the labels, chips, buttons, error
// box and scrolling page every tool sheet is built from.
#include "screens/chat/chat_tool_sheet_views.h"
#include "base/detach.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

#include "screens/chat/chat_tool_sheets.h"
#include "screens/chat/chat_tool_sheets_detail.h"
#include "theme/chat_sheet_style.h"
#include "ui/dialog_kit.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"

namespace quelto::chat_tool_sheets_detail {

// Builds the text widgets that selectable(), errorBox() and caption() restyle. The plain text
// format shows a message containing "<b>" as typed, where Qt's automatic detection could render it
// as markup. A pointSize of 0 or less keeps the default size, and bold = false leaves the weight
// alone. The parent owns the label.
QLabel *label(const QString &text, QWidget *parent, const QString &name, int pointSize, bool bold, QRgb colour)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setObjectName(name);
    QFont font = l->font();
    if (pointSize > 0)
        font.setPointSize(pointSize);
    if (bold)
        font.setWeight(QFont::Bold);
    l->setFont(font);
    l->setStyleSheet(KitStyle::clearText(colour));
    return l;
}

// Lets the user mark a part of the text with mouse or keyboard; the sheets' copy buttons hand over
// the whole text instead.
QLabel *selectable(const QString &text, QWidget *parent, const QString &name)
{
    QLabel *l = label(text, parent, name, 11);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return l;
}

QLabel *icon(const QString &name, QRgb colour, int size, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setPixmap(materialIcon(name, size, QColor::fromRgba(colour)).pixmap(size, size));
    // The fixed size keeps a layout from stretching the icon when the text beside it wraps to
    // several lines.
    l->setFixedSize(size, size);
    return l;
}

// A chip is checkable but belongs to no button group, so nothing here unchecks its neighbours: the
// sheet's render function has to set the checked state of the whole row. An empty iconName gives a
// chip with text only.
QPushButton *chip(const QString &text, const QString &name, QWidget *parent, const QString &iconName)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    if (!iconName.isEmpty())
        b->setIcon(materialIcon(iconName, 18, QColor::fromRgba(P::kAccent)));
    b->setStyleSheet(ChatSheetStyle::chipSheet());
    b->setFixedHeight(ChatSheetStyle::kChipHeight);
    return b;
}

// The button comes without text. The caller sets it once, or showRun() sets it on each render.
QPushButton *wideButton(const QString &name, QWidget *parent, bool filled)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(ChatSheetStyle::kWideButtonHeight);
    b->setStyleSheet(ChatSheetStyle::wideButtonSheet(filled));
    return b;
}

QLabel *errorBox(QWidget *parent)
{
    QLabel *l = label(QString(), parent, QStringLiteral("sheetError"), 10, false, P::kErrorText);
    // Replaces the whole style sheet that label() has set, so errorBoxSheet() alone decides how
    // the box looks; caption() appends to it instead.
    l->setStyleSheet(ChatSheetStyle::errorBoxSheet());
    return l;
}

// Both a missing error and an empty one hide the box, and its text is cleared too, so no old
// message is left in the label.
void showError(QLabel *box, const std::optional<QString> &error)
{
    box->setVisible(error.has_value() && !error->isEmpty());
    box->setText(error.value_or(QString()));
}

ScrollPage scrollPage(QWidget *parent, const QString &name)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(name);
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport. With the horizontal bar switched off, this is
    // what makes the wrapping labels break their lines instead of running out of sight.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(KitStyle::transparentScroll());
    auto *content = new QWidget(area);
    content->setStyleSheet(ChatSheetStyle::clearSheet());
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(ChatSheetStyle::kSheetPadding);
    column->setSpacing(ChatSheetStyle::kSheetSpacing);
    // Called after the layout is in place, as QScrollArea requires of its widget. The area takes
    // ownership of the content here, so the returned pointers are valid only as long as the area
    // lives.
    area->setWidget(content);
    return {area, content, column};
}

}  // namespace quelto::chat_tool_sheets_detail

namespace quelto::chat_tool_sheets {

using namespace chat_tool_sheets_detail;

namespace {

QLabel *caption(const QString &text, QWidget *parent)
{
    QLabel *l = label(text, parent, {}, 8, true, P::kSecondaryText);
    // Appended, because setting the spacing alone would drop the colour that label() has put into
    // the style sheet.
    l->setStyleSheet(l->styleSheet() + ChatSheetStyle::captionSpacing());
    return l;
}

// The row has no parent yet: the caller must add it to a layout, which then owns it. The stretch
// of 1 gives the title all the width that the icon leaves.
QHBoxLayout *titleRow(const QString &iconName, const QString &title, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(ChatSheetStyle::kSheetTitleSpacing);
    row->addWidget(icon(iconName, P::kAccent, 24, parent));
    row->addWidget(label(title, parent, QStringLiteral("sheetTitle"), 14, true), 1);
    return row;
}

// The lower half that ChatGPT and translation share: the run button, the red error box and the
// result block (a caption, the selectable result and the copy button) shown once there is one.
struct ResultBlock {
    // All five pointers are plain references into the widget tree; Qt's parents own what they
    // point to, and a copy of the struct copies no widget.
    QPushButton *run;
    QLabel *error;
    QWidget *box;
    QLabel *result;
    QVBoxLayout *column;
};

// Adds the run button, the error box and the result box to the column in this order. Caption,
// result and copy button are children of one box, so hiding that box hides all three. The names of
// the widgets start with the prefix, for example "chatGptRun", "chatGptResult" and "chatGptCopy".
ResultBlock resultBlock(QWidget *body, QVBoxLayout *column, const QString &prefix, const QString &captionText,
                        const QString &copyText, std::function<void()> run, std::function<void()> copy)
{
    ResultBlock block{};
    block.run = wideButton(prefix + QStringLiteral("Run"), body);
    // The button is also the context object, so the connection and the callback with its captures
    // go away together with the button.
    QObject::connect(block.run, &QPushButton::clicked, block.run, std::move(run));
    column->addWidget(block.run);
    block.error = errorBox(body);
    column->addWidget(block.error);
    block.box = new QWidget(body);
    block.column = new QVBoxLayout(block.box);
    block.column->setContentsMargins(0, 0, 0, 0);
    block.column->addWidget(caption(captionText, block.box));
    block.result = selectable(QString(), block.box, prefix + QStringLiteral("Result"));
    block.column->addWidget(block.result);
    QPushButton *copyButton = wideButton(prefix + QStringLiteral("Copy"), block.box, false);
    copyButton->setText(copyText);
    copyButton->setIcon(materialIcon(QStringLiteral("content_copy"), 18, QColor::fromRgba(P::kAccent)));
    QObject::connect(copyButton, &QPushButton::clicked, copyButton, std::move(copy));
    // The copy button must stay the last item of this column: chatGptSheet() takes the last item
    // out to put a second button next to it.
    block.column->addWidget(copyButton);
    column->addWidget(block.box);
    return block;
}

// The run button while its request runs: a waiting icon and a busy text, disabled.
void showRun(QPushButton *run, bool busy, const QString &text, const QString &icon)
{
    run->setText(text);
    run->setIcon(materialIcon(busy ? QStringLiteral("hourglass_top") : icon, 18, QColor::fromRgba(P::kOnAccent)));
    run->setEnabled(!busy);
}

}  // namespace

// --- ChatGPT -------------------------------------------------------------------------------

SheetRequest chatGptSheet(std::shared_ptr<ChatGptSheetModel> model)
{
    SheetRequest request;
    request.name = kChatGpt;
    request.maxHeightFraction = 0.9;
    request.background = QColor::fromRgba(P::kBackground);
    // The builder and the handlers below capture the shared pointer, so the model lives at least
    // as long as the widgets that call it.
    request.build = [model](QWidget *parent, const CloseWith &close) -> QWidget * {
        ScrollPage page = scrollPage(parent, QStringLiteral("chatGptSheet"));
        QWidget *body = page.content;
        QVBoxLayout *column = page.column;
        column->addLayout(titleRow(QStringLiteral("auto_awesome"), QStringLiteral("ChatGPT для сообщения"), body));
        column->addWidget(caption(QStringLiteral("СООБЩЕНИЕ"), body));
        column->addWidget(selectable(model->messageText(), body, QStringLiteral("chatGptMessage")));
        column->addWidget(caption(QStringLiteral("ЧТО СДЕЛАТЬ"), body));
        // Two rows of two.
        auto *actions = new QGridLayout;
        actions->setSpacing(ChatSheetStyle::kSheetActionSpacing);
        QList<QPushButton *> chips;
        for (const ChatGptAction &action : chatGptActions()) {
            QPushButton *b = chip(action.label, QStringLiteral("chatGptAction:") + action.key, body, action.icon);
            QObject::connect(b, &QPushButton::clicked, b, [model, key = action.key] { model->select(key); });
            // The position comes from the number of chips made so far, before this one is
            // appended: the third chip sees a size of 2 and lands in row 2 / 2 = 1, column 2 % 2 =
            // 0.
            actions->addWidget(b, int(chips.size()) / 2, int(chips.size()) % 2);
            chips.append(b);
        }
        column->addLayout(actions);
        // A click handler cannot await, so the task of run() goes to detach(). The sheet may be
        // gone before the answer comes; the model checks for that itself after its await.
        ResultBlock block = resultBlock(body, column, QStringLiteral("chatGpt"), QStringLiteral("РЕЗУЛЬТАТ"),
                                        QStringLiteral("Копировать"), [model] { detach(model->run()); },
                                        [model] { model->copyResult(); });
        QPushButton *run = block.run;
        QLabel *error = block.error;
        QWidget *resultBox = block.box;
        QLabel *result = block.result;
        // "Вставить" beside "Копировать".
        QLayoutItem *copyItem = block.column->takeAt(block.column->count() - 1);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(copyItem->widget());
        // Deletes the layout item, which the caller owns after takeAt(), and not the button it
        // pointed to. The widget has to be read from it first.
        delete copyItem;
        QPushButton *insert = wideButton(QStringLiteral("chatGptInsert"), resultBox);
        insert->setText(QStringLiteral("Вставить"));
        insert->setIcon(materialIcon(QStringLiteral("input"), 18, QColor::fromRgba(P::kOnAccent)));
        // The sheet closes only if the text was really handed over. With a blank result or no
        // insert callback insertResult() returns false and the sheet stays open.
        QObject::connect(insert, &QPushButton::clicked, insert, [model, close] {
            if (model->insertResult())
                close({});
        });
        buttons->addWidget(insert);
        block.column->addLayout(buttons);
        column->addWidget(label(QStringLiteral("Текст отправляется в ChatGPT только после выбора действия."), body, {}, 9,
                                false, P::kMutedText));
        // Takes up the spare height when the content is shorter than the viewport, so the widgets
        // stay together at the top.
        column->addStretch(1);
        // Sets every changing widget from the model and keeps no state of its own, so it can run
        // any number of times. Chips and actions are matched by index, which holds because the
        // chips were made in the order of chatGptActions().
        bindSheet(page.area, model, [=] {
            for (int i = 0; i < chips.size(); ++i) {
                // Qt toggles a checkable button on a click by itself, so a tap on the chosen chip
                // unchecks it; taking the state from the model puts it back.
                chips[i]->setChecked(chatGptActions().at(i).key == model->action());
                chips[i]->setEnabled(!model->busy());
            }
            showRun(run, model->busy(), model->runLabel(), QStringLiteral("auto_awesome"));
            showError(error, model->error());
            // Has to be worked out before setText(), since the label's old text is what shows
            // whether the result is new. Later renders with the same result then leave the user's
            // scroll position alone.
            const bool arrived = !model->result().isEmpty() && result->text() != model->result();
            resultBox->setVisible(!model->result().isEmpty());
            result->setText(model->result());
            // A result below the fold comes into view with its "Вставить" and "Копировать".
            if (arrived)
                dialog_kit::revealInScrollAreas(resultBox);
        });
        return page.area;
    };
    return request;
}

// --- translation ---------------------------------------------------------------------------

SheetRequest translationSheet(std::shared_ptr<TranslationSheetModel> model)
{
    SheetRequest request;
    request.name = kTranslation;
    request.maxHeightFraction = 0.88;
    request.background = QColor::fromRgba(P::kBackground);
    request.build = [model](QWidget *parent, const CloseWith &) -> QWidget * {
        ScrollPage page = scrollPage(parent, QStringLiteral("translationSheet"));
        QWidget *body = page.content;
        QVBoxLayout *column = page.column;
        column->addLayout(titleRow(QStringLiteral("translate"), QStringLiteral("Перевод сообщения"), body));
        column->addWidget(caption(QStringLiteral("ОРИГИНАЛ"), body));
        column->addWidget(selectable(model->messageText(), body, QStringLiteral("translationOriginal")));
        column->addWidget(caption(QStringLiteral("ПЕРЕВЕСТИ НА"), body));
        QList<QPushButton *> chips;
        QHBoxLayout *row = nullptr;
        for (int i = 0; i < translationLanguages().size(); ++i) {
            // A new row starts at every third language: with the six in the list, at i = 0 and i =
            // 3, which gives two rows of three chips of equal stretch.
            if (i % 3 == 0) {
                row = new QHBoxLayout;
                row->setSpacing(ChatSheetStyle::kSheetActionSpacing);
                column->addLayout(row);
            }
            const TranslationLanguage &language = translationLanguages().at(i);
            QPushButton *b = chip(language.label, QStringLiteral("translationTarget:") + language.code, body);
            QObject::connect(b, &QPushButton::clicked, b, [model, code = language.code] { model->select(code); });
            row->addWidget(b, 1);
            chips.append(b);
        }
        ResultBlock block = resultBlock(body, column, QStringLiteral("translation"), QStringLiteral("ПЕРЕВОД"),
                                        QStringLiteral("Скопировать перевод"), [model] { detach(model->run()); },
                                        [model] { model->copyTranslation(); });
        QPushButton *run = block.run;
        QLabel *error = block.error;
        QWidget *resultBox = block.box;
        QLabel *translation = block.result;
        column->addStretch(1);
        // Works like the ChatGPT render function, with chips matched to translationLanguages() by
        // index.
        bindSheet(page.area, model, [=] {
            for (int i = 0; i < chips.size(); ++i) {
                chips[i]->setChecked(translationLanguages().at(i).code == model->target());
                chips[i]->setEnabled(!model->busy());
            }
            showRun(run, model->busy(), model->busy() ? QStringLiteral("Переводим...") : QStringLiteral("Перевести"),
                    QStringLiteral("translate"));
            showError(error, model->error());
            resultBox->setVisible(!model->translation().isEmpty());
            // Follows the language of the translation on show. It is empty while there is no
            // translation, which gives left to right.
            const bool rightToLeft = model->translationLanguage() == QLatin1String("ar");
            translation->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
            // AlignAbsolute is needed because Qt mirrors left and right in a right-to-left widget:
            // without it, AlignRight on the Arabic text would end up on the left.
            translation->setAlignment((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter);
            // Compared before setText() below. An earlier translation stays on show while a new
            // request runs, so an identical answer does not count as arrived and does not scroll.
            const bool arrived = !model->translation().isEmpty() && translation->text() != model->translation();
            translation->setText(model->translation());
            if (arrived)
                dialog_kit::revealInScrollAreas(resultBox);
        });
        return page.area;
    };
    return request;
}

}  // namespace quelto::chat_tool_sheets
