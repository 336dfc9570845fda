#include "screens/chat/chat_tool_sheet_views.h"
#include "base/detach.h"

#include <QFrame>
#include <QGridLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "screens/chat/chat_tool_sheets.h"
#include "theme/chat_sheet_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "ui/dialog_kit.h"

namespace quelto::chat_tool_sheets {

namespace {

using P = VelmoraPalette;


QLabel *label(const QString &text, QWidget *parent, const QString &name = {}, int pointSize = 0, bool bold = false,
              QRgb colour = P::kOnSurface)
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
    l->setStyleSheet(ChatSheetStyle::clearTextSheet(colour));
    return l;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    QLabel *l = label(text, parent, {}, 8, true, P::kSecondaryText);
    l->setStyleSheet(l->styleSheet() + ChatSheetStyle::captionSpacing());
    return l;
}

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
    l->setFixedSize(size, size);
    return l;
}

QHBoxLayout *titleRow(const QString &iconName, const QString &title, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(ChatSheetStyle::kSheetTitleSpacing);
    row->addWidget(icon(iconName, P::kAccent, 24, parent));
    row->addWidget(label(title, parent, QStringLiteral("sheetTitle"), 14, true), 1);
    return row;
}

// A chip that shows whether it is the selected one.
QPushButton *chip(const QString &text, const QString &name, QWidget *parent, const QString &iconName = {})
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    if (!iconName.isEmpty())
        b->setIcon(materialIcon(iconName, 18, QColor::fromRgba(P::kAccent)));
    b->setStyleSheet(ChatSheetStyle::chipSheet());
    return b;
}

QPushButton *wideButton(const QString &name, QWidget *parent, bool filled = true)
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
    l->setStyleSheet(ChatSheetStyle::errorBoxSheet());
    return l;
}

void showError(QLabel *box, const std::optional<QString> &error)
{
    box->setVisible(error.has_value() && !error->isEmpty());
    box->setText(error.value_or(QString()));
}

// A page of content that scrolls inside the sheet.
struct ScrollPage {
    QScrollArea *area;
    QWidget *content;
    QVBoxLayout *column;
};

ScrollPage scrollPage(QWidget *parent, const QString &name)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(name);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(ChatSheetStyle::clearScrollAreaSheet());
    auto *content = new QWidget(area);
    content->setStyleSheet(ChatSheetStyle::clearSheet());
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(ChatSheetStyle::kSheetPadding);
    column->setSpacing(ChatSheetStyle::kSheetSpacing);
    area->setWidget(content);
    return {area, content, column};
}

// The lower half that ChatGPT and translation share: the run button, the red error box and the
// result block (a caption, the selectable result and the copy button) shown once there is one.
struct ResultBlock {
    QPushButton *run;
    QLabel *error;
    QWidget *box;
    QLabel *result;
    QVBoxLayout *column;
};

ResultBlock resultBlock(QWidget *body, QVBoxLayout *column, const QString &prefix, const QString &captionText,
                        const QString &copyText, std::function<void()> run, std::function<void()> copy)
{
    ResultBlock block{};
    block.run = wideButton(prefix + QStringLiteral("Run"), body);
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

// Keeps a model alive with its widgets and renders it on every change.
template<typename Model>
void bindSheet(QWidget *owner, const std::shared_ptr<Model> &model, std::function<void()> render)
{
    owner->setProperty("toolSheetModel", QVariant::fromValue(static_cast<QObject *>(model.get())));
    auto keep = std::make_shared<std::shared_ptr<Model>>(model);
    QObject::connect(owner, &QObject::destroyed, model.get(), [keep] {});
    QObject::connect(model.get(), &ChatToolSheetModel::changed, owner, render);
    render();
}

}  // namespace

// --- ChatGPT -------------------------------------------------------------------------------

SheetRequest chatGptSheet(std::shared_ptr<ChatGptSheetModel> model)
{
    SheetRequest request;
    request.name = kChatGpt;
    request.maxHeightFraction = 0.9;
    request.background = QColor::fromRgba(P::kBackground);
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
            actions->addWidget(b, int(chips.size()) / 2, int(chips.size()) % 2);
            chips.append(b);
        }
        column->addLayout(actions);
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
        delete copyItem;
        QPushButton *insert = wideButton(QStringLiteral("chatGptInsert"), resultBox);
        insert->setText(QStringLiteral("Вставить"));
        insert->setIcon(materialIcon(QStringLiteral("input"), 18, QColor::fromRgba(P::kOnAccent)));
        QObject::connect(insert, &QPushButton::clicked, insert, [model, close] {
            if (model->insertResult())
                close({});
        });
        buttons->addWidget(insert);
        block.column->addLayout(buttons);
        column->addWidget(label(QStringLiteral("Текст отправляется в ChatGPT только после выбора действия."), body, {}, 9,
                                false, P::kMutedText));
        column->addStretch(1);
        bindSheet(page.area, model, [=] {
            for (int i = 0; i < chips.size(); ++i) {
                chips[i]->setChecked(chatGptActions().at(i).key == model->action());
                chips[i]->setEnabled(!model->busy());
            }
            showRun(run, model->busy(), model->runLabel(), QStringLiteral("auto_awesome"));
            showError(error, model->error());
            resultBox->setVisible(!model->result().isEmpty());
            result->setText(model->result());
        });
        return page.area;
    };
    return request;
}

// --- assistant -----------------------------------------------------------------------------

namespace {

// The question field: Enter inserts a new line (as in any multi-line field); one to five lines.
class QuestionField : public QPlainTextEdit {
public:
    explicit QuestionField(QWidget *parent) : QPlainTextEdit(parent)
    {
        setObjectName(QStringLiteral("assistantQuestion"));
        setTabChangesFocus(true);
        connect(document(), &QTextDocument::contentsChanged, this, &QuestionField::fit);
        fit();
    }

private:
    void fit()
    {
        const int lines = std::clamp(int(document()->size().height()), 1, 5);
        setVerticalScrollBarPolicy(lines < 5 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        const int lineHeight = fontMetrics().lineSpacing();
        setFixedHeight(lines * lineHeight + 18);
    }
};

QWidget *threadBubble(const QVariantMap &entry, int index, AssistantSheetModel *model, QWidget *parent)
{
    const bool mine = entry.value(QStringLiteral("role")).toString() == QLatin1String("user");
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    QLabel *bubble = selectable(entry.value(QStringLiteral("text")).toString(), row,
                                mine ? QStringLiteral("assistantUser") : QStringLiteral("assistantAnswer"));
    bubble->setMaximumWidth(ChatSheetStyle::kThreadEntryMaxWidth);
    bubble->setStyleSheet(ChatSheetStyle::threadEntrySheet(mine));
    bubble->setContextMenuPolicy(Qt::CustomContextMenu);
    // A long press (or the secondary button) copies the entry.
    QPointer<AssistantSheetModel> guard(model);
    QObject::connect(bubble, &QLabel::customContextMenuRequested, bubble, [guard, index] {
        if (guard)
            guard->copyEntry(index);
    });
    if (mine)
        line->addStretch(1);
    line->addWidget(bubble);
    if (!mine)
        line->addStretch(1);
    return row;
}

}  // namespace

SheetRequest assistantSheet(std::shared_ptr<AssistantSheetModel> model, TextLookup text)
{
    SheetRequest request;
    request.name = kAssistant;
    request.maxHeightFraction = 0.94;
    request.maxWidth = 0;
    request.background = QColor::fromRgba(P::kBackground);
    request.build = [model, text](QWidget *parent, const CloseWith &close) -> QWidget * {
        auto *body = new QWidget(parent);
        body->setObjectName(QStringLiteral("assistantSheet"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(ChatSheetStyle::kThreadPadding);
        column->setSpacing(ChatSheetStyle::kSheetSpacing);

        auto *head = new QHBoxLayout;
        QLabel *spark = icon(QStringLiteral("auto_awesome"), P::kOnAccent, 22, body);
        spark->setFixedSize(ChatSheetStyle::kBadgeSize, ChatSheetStyle::kBadgeSize);
        spark->setAlignment(Qt::AlignCenter);
        spark->setStyleSheet(ChatSheetStyle::badgeSheet(ChatSheetStyle::kRoundBadgeRadius));
        head->addWidget(spark);
        auto *titles = new QVBoxLayout;
        titles->setSpacing(0);
        titles->addWidget(label(QStringLiteral("QUELTO AI"), body, QStringLiteral("sheetTitle"), 14, true));
        titles->addWidget(label(text(QStringLiteral("aiAssistantSubtitle"), {}), body, {}, 9, false, P::kSecondaryText));
        head->addLayout(titles, 1);
        auto *clear = new QToolButton(body);
        clear->setObjectName(QStringLiteral("assistantClear"));
        clear->setAutoRaise(true);
        clear->setToolTip(text(QStringLiteral("clearHistory"), {}));
        clear->setIcon(materialIcon(QStringLiteral("delete_outline"), 22, QColor::fromRgba(P::kSecondaryText)));
        QObject::connect(clear, &QToolButton::clicked, clear, [model] { detach(model->clear()); });
        auto *closeButton = new QToolButton(body);
        closeButton->setObjectName(QStringLiteral("assistantClose"));
        closeButton->setAutoRaise(true);
        closeButton->setIcon(materialIcon(QStringLiteral("close"), 22, QColor::fromRgba(P::kSecondaryText)));
        QObject::connect(closeButton, &QToolButton::clicked, closeButton, [close] { close({}); });
        head->addWidget(clear);
        head->addWidget(closeButton);
        column->addLayout(head);

        ScrollPage thread = scrollPage(body, QStringLiteral("assistantThread"));
        thread.column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(thread.area, 1);

        QLabel *error = errorBox(body);
        column->addWidget(error);

        auto *ask = new QHBoxLayout;
        auto *field = new QuestionField(body);
        field->setPlaceholderText(text(QStringLiteral("askQuestionHint"), {}));
        field->setStyleSheet(ChatSheetStyle::fieldSheet(ChatSheetStyle::kQuestionFieldRadius));
        auto *send = new QToolButton(body);
        send->setObjectName(QStringLiteral("assistantSend"));
        send->setFixedSize(ChatSheetStyle::kSendSize, ChatSheetStyle::kSendSize);
        send->setIcon(materialIcon(QStringLiteral("arrow_upward"), 22, QColor::fromRgba(P::kOnAccent)));
        send->setStyleSheet(ChatSheetStyle::sendSheet());
        QObject::connect(field, &QPlainTextEdit::textChanged, field, [model, field] { model->setQuestion(field->toPlainText()); });
        QObject::connect(send, &QToolButton::clicked, send, [model] { detach(model->send()); });
        ask->addWidget(field, 1);
        ask->addWidget(send, 0, Qt::AlignBottom);
        column->addLayout(ask);
        column->addWidget(label(text(QStringLiteral("aiDisclaimer"), {}), body, {}, 8, false, P::kMutedText));

        QPointer<QScrollArea> area = thread.area;
        QObject::connect(model.get(), &AssistantSheetModel::scrollToEndRequested, body, [area] {
            QTimer::singleShot(0, area, [area] {
                if (area)
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            });
        });
        QWidget *threadContent = thread.content;
        QVBoxLayout *threadColumn = thread.column;
        // The thread is laid out again only when it or the busy row changed, not on every key.
        auto shape = std::make_shared<std::pair<qsizetype, int>>(-1, -1);
        bindSheet(body, model, [=] {
            showError(error, model->error());
            clear->setEnabled(!model->busy());
            field->setEnabled(!model->busy());
            send->setEnabled(!model->busy());
            if (field->toPlainText() != model->question())
                field->setPlainText(model->question());
            const std::pair<qsizetype, int> now{model->thread().size(), model->busy() ? 1 : 0};
            if (*shape == now)
                return;
            *shape = now;
            dialog_kit::clearLayout(threadColumn, dialog_kit::Disposal::later);
            if (model->thread().isEmpty() && !model->busy()) {
                threadColumn->addStretch(1);
                QLabel *big = icon(QStringLiteral("auto_awesome"), P::kAccent, 56, threadContent);
                threadColumn->addWidget(big, 0, Qt::AlignHCenter);
                QLabel *askAny = label(text(QStringLiteral("askAiAnything"), {}), threadContent, QStringLiteral("assistantEmpty"), 13, true);
                askAny->setAlignment(Qt::AlignCenter);
                threadColumn->addWidget(askAny);
                QLabel *about = label(text(QStringLiteral("aiEmptyDescription"), {}), threadContent, {}, 10, false, P::kSecondaryText);
                about->setAlignment(Qt::AlignCenter);
                threadColumn->addWidget(about);
                threadColumn->addStretch(1);
            } else {
                for (int i = 0; i < model->thread().size(); ++i)
                    threadColumn->addWidget(threadBubble(model->thread().at(i), i, model.get(), threadContent));
                if (model->busy()) {
                    auto *thinking = new QWidget(threadContent);
                    auto *line = new QHBoxLayout(thinking);
                    line->setContentsMargins(0, 0, 0, 0);
                    line->addWidget(icon(QStringLiteral("hourglass_top"), P::kAccent, 18, thinking));
                    line->addWidget(label(QStringLiteral("QUELTO AI..."), thinking, QStringLiteral("assistantThinking"), 10, false,
                                          P::kSecondaryText));
                    line->addStretch(1);
                    threadColumn->addWidget(thinking);
                }
                threadColumn->addStretch(1);
            }
        });
        return body;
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
        bindSheet(page.area, model, [=] {
            for (int i = 0; i < chips.size(); ++i) {
                chips[i]->setChecked(translationLanguages().at(i).code == model->target());
                chips[i]->setEnabled(!model->busy());
            }
            showRun(run, model->busy(), model->busy() ? QStringLiteral("Переводим...") : QStringLiteral("Перевести"),
                    QStringLiteral("translate"));
            showError(error, model->error());
            resultBox->setVisible(!model->translation().isEmpty());
            const bool rightToLeft = model->translationLanguage() == QLatin1String("ar");
            translation->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
            translation->setAlignment((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter);
            translation->setText(model->translation());
        });
        return page.area;
    };
    return request;
}

// --- auto-reply ----------------------------------------------------------------------------

namespace {

QString modeEmoji(const QString &mode)
{
    if (mode == QLatin1String("suggest"))
        return QStringLiteral("💡 ");
    if (mode == QLatin1String("idle"))
        return QStringLiteral("⏳ ");
    if (mode == QLatin1String("until_goal"))
        return QStringLiteral("🎯 ");
    return QStringLiteral("⚡ ");
}

QString modeKey(const QString &mode)
{
    if (mode == QLatin1String("suggest"))
        return QStringLiteral("modeSuggest");
    if (mode == QLatin1String("idle"))
        return QStringLiteral("modeIdle");
    if (mode == QLatin1String("until_goal"))
        return QStringLiteral("modeUntilGoal");
    return QStringLiteral("modeAuto");
}

// A bounded multi-line field: it stops taking input at its limit and counts what it holds.
class LimitedField : public QWidget {
public:
    LimitedField(const QString &name, const QString &hint, int limit, int minLines, int maxLines, QWidget *parent)
        : QWidget(parent), m_limit(limit)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(ChatSheetStyle::kFieldCounterSpacing);
        m_edit = new QPlainTextEdit(this);
        m_edit->setObjectName(name);
        m_edit->setPlaceholderText(hint);
        m_edit->setTabChangesFocus(true);
        m_edit->setStyleSheet(ChatSheetStyle::fieldSheet(ChatSheetStyle::kTextFieldRadius));
        const int line = m_edit->fontMetrics().lineSpacing();
        m_edit->setMinimumHeight(minLines * line + 18);
        m_edit->setMaximumHeight(maxLines * line + 18);
        m_counter = label(QString(), this, name + QStringLiteral("Counter"), 8, false, P::kMutedText);
        m_counter->setAlignment(Qt::AlignRight);
        column->addWidget(m_edit);
        column->addWidget(m_counter);
        connect(m_edit, &QPlainTextEdit::textChanged, this, [this] {
            const QString text = m_edit->toPlainText();
            if (text.size() > m_limit) {
                QTextCursor cursor = m_edit->textCursor();
                const int position = std::min(cursor.position(), m_limit);
                m_edit->setPlainText(text.left(m_limit));
                cursor = m_edit->textCursor();
                cursor.setPosition(position);
                m_edit->setTextCursor(cursor);
                return;
            }
            count();
            if (onEdited)
                onEdited(text);
        });
    }
    void setText(const QString &text)
    {
        if (m_edit->toPlainText() != text)
            m_edit->setPlainText(text);
        count();
    }
    std::function<void(const QString &)> onEdited;

private:
    void count() { m_counter->setText(QStringLiteral("%1/%2").arg(m_edit->toPlainText().size()).arg(m_limit)); }

    int m_limit;
    QPlainTextEdit *m_edit;
    QLabel *m_counter;
};

}  // namespace

SheetRequest autoReplySheet(std::shared_ptr<AutoReplySheetModel> model, QString peer, TextLookup text)
{
    SheetRequest request;
    request.name = kAutoReply;
    request.maxWidth = 620;
    request.maxHeightFraction = 0.9;
    request.background = QColor::fromRgba(P::kBackground);
    request.build = [model, peer, text](QWidget *parent, const CloseWith &close) -> QWidget * {
        auto t = [&text](const QString &key, const QList<std::pair<QString, QString>> &params = {}) { return text(key, params); };
        ScrollPage page = scrollPage(parent, QStringLiteral("autoReplySheet"));
        QWidget *body = page.content;
        QVBoxLayout *column = page.column;

        auto *head = new QHBoxLayout;
        QLabel *robot = icon(QStringLiteral("smart_toy"), P::kOnAccent, 22, body);
        robot->setFixedSize(ChatSheetStyle::kBadgeSize, ChatSheetStyle::kBadgeSize);
        robot->setAlignment(Qt::AlignCenter);
        robot->setStyleSheet(ChatSheetStyle::badgeSheet(ChatSheetStyle::kRoundBadgeRadius));
        head->addWidget(robot);
        auto *titles = new QVBoxLayout;
        titles->setSpacing(0);
        titles->addWidget(label(t(QStringLiteral("aiAutoTitle")), body, QStringLiteral("sheetTitle"), 14, true));
        titles->addWidget(label(t(QStringLiteral("aiSeparateSession"), {{QStringLiteral("user"), peer}}), body, {}, 9, false,
                                P::kSecondaryText));
        head->addLayout(titles, 1);
        column->addLayout(head);

        auto *tile = new QPushButton(body);
        tile->setObjectName(QStringLiteral("autoReplySwitch"));
        tile->setCheckable(true);
        tile->setCursor(Qt::PointingHandCursor);
        tile->setMinimumHeight(ChatSheetStyle::kSwitchTileMinHeight);
        auto *tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(ChatSheetStyle::kSwitchTilePadding);
        QLabel *tileTitle = label(QString(), tile, QStringLiteral("autoReplySwitchTitle"), 11, true);
        tileTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        QLabel *tileText = label(t(QStringLiteral("autoReplyDescription")), tile, {}, 9, false, P::kSecondaryText);
        tileText->setAttribute(Qt::WA_TransparentForMouseEvents);
        tileLayout->addWidget(tileTitle);
        tileLayout->addWidget(tileText);
        tile->setStyleSheet(ChatSheetStyle::switchTileSheet(tile->objectName()));
        QObject::connect(tile, &QPushButton::clicked, tile, [model](bool on) { model->setEnabled(on); });
        column->addWidget(tile);

        column->addWidget(label(t(QStringLiteral("aiParticipationMode")), body, {}, 11, true));
        auto *modes = new QHBoxLayout;
        modes->setSpacing(ChatSheetStyle::kSheetChipSpacing);
        QList<QPushButton *> modeChips;
        for (const QString &mode : AutoReplySheetModel::kModes) {
            QPushButton *b = chip(modeEmoji(mode) + t(modeKey(mode)), QStringLiteral("autoReplyMode:") + mode, body);
            QObject::connect(b, &QPushButton::clicked, b, [model, mode] { model->setMode(mode); });
            modes->addWidget(b);
            modeChips.append(b);
        }
        modes->addStretch(1);
        column->addLayout(modes);
        QLabel *description = label(QString(), body, QStringLiteral("autoReplyModeDescription"), 9, false, P::kSecondaryText);
        column->addWidget(description);

        auto durationLabel = [t](qint64 seconds) {
            return seconds >= 60 ? t(QStringLiteral("minutesShort"), {{QStringLiteral("count"), QString::number(seconds / 60)}})
                                 : t(QStringLiteral("secondsShort"), {{QStringLiteral("count"), QString::number(seconds)}});
        };
        auto *idleBox = new QWidget(body);
        auto *idleColumn = new QVBoxLayout(idleBox);
        idleColumn->setContentsMargins(0, 0, 0, 0);
        idleColumn->addWidget(label(t(QStringLiteral("idleDelayLabel")), idleBox, {}, 11, true));
        auto *idleRow = new QHBoxLayout;
        QList<QPushButton *> idleChips;
        for (qint64 seconds : AutoReplySheetModel::kIdleChoices) {
            QPushButton *b = chip(durationLabel(seconds), QStringLiteral("autoReplyIdle:%1").arg(seconds), idleBox);
            QObject::connect(b, &QPushButton::clicked, b, [model, seconds] { model->setIdleSeconds(seconds); });
            idleRow->addWidget(b);
            idleChips.append(b);
        }
        idleRow->addStretch(1);
        idleColumn->addLayout(idleRow);
        column->addWidget(idleBox);

        struct FieldSpec {
            const char *heading;
            const char *hint;
            const char *name;
            int limit;
            int maxLines;
            void (AutoReplySheetModel::*set)(const QString &);
            QString AutoReplySheetValues::*value;
        };
        const FieldSpec specs[] = {
            {"conversationGoal", "conversationGoalHint", "autoReplyGoal", AutoReplySheetModel::kGoalLimit, 5,
             &AutoReplySheetModel::setGoal, &AutoReplySheetValues::goal},
            {"conversationStyle", "conversationStyleHint", "autoReplyStyle", AutoReplySheetModel::kStyleLimit, 5,
             &AutoReplySheetModel::setStyle, &AutoReplySheetValues::style},
            {"aiContext", "aiContextHint", "autoReplyContext", AutoReplySheetModel::kContextLimit, 6,
             &AutoReplySheetModel::setContext, &AutoReplySheetValues::context},
            {"aiBoundaries", "aiBoundariesHint", "autoReplyBoundaries", AutoReplySheetModel::kBoundariesLimit, 5,
             &AutoReplySheetModel::setBoundaries, &AutoReplySheetValues::boundaries},
        };
        QList<std::pair<LimitedField *, QString AutoReplySheetValues::*>> fields;
        for (const FieldSpec &spec : specs) {
            column->addWidget(label(t(QLatin1String(spec.heading)), body, {}, 11, true));
            auto *field = new LimitedField(QLatin1String(spec.name), t(QLatin1String(spec.hint)), spec.limit, 2, spec.maxLines, body);
            field->setText(model->values().*spec.value);
            field->onEdited = [model, set = spec.set](const QString &value) { (model.get()->*set)(value); };
            column->addWidget(field);
            fields.append({field, spec.value});
        }

        column->addWidget(label(t(QStringLiteral("replyDelay")), body, {}, 11, true));
        auto *delayRow = new QHBoxLayout;
        QList<QPushButton *> delayChips;
        for (qint64 seconds : AutoReplySheetModel::kDelayChoices) {
            QPushButton *b = chip(t(QStringLiteral("secondsShort"), {{QStringLiteral("count"), QString::number(seconds)}}),
                                  QStringLiteral("autoReplyDelay:%1").arg(seconds), body);
            QObject::connect(b, &QPushButton::clicked, b, [model, seconds] { model->setDelaySeconds(seconds); });
            delayRow->addWidget(b);
            delayChips.append(b);
        }
        delayRow->addStretch(1);
        column->addLayout(delayRow);

        QLabel *memory = label(t(QStringLiteral("autoReplyMemoryInfo")), body, {}, 9, false, P::kSecondaryText);
        memory->setStyleSheet(memory->styleSheet() + ChatSheetStyle::raisedNoteSuffix());
        column->addWidget(memory);
        QPushButton *restart = wideButton(QStringLiteral("autoReplyRestart"), body, false);
        restart->setText(t(QStringLiteral("restartAiDialog")));
        restart->setIcon(materialIcon(QStringLiteral("restart_alt"), 18, QColor::fromRgba(P::kAccent)));
        QObject::connect(restart, &QPushButton::clicked, restart, [model] { model->restart(); });
        column->addWidget(restart);
        QPushButton *save = wideButton(QStringLiteral("autoReplySave"), body);
        save->setText(t(QStringLiteral("saveGoalAndStart")));
        save->setIcon(materialIcon(QStringLiteral("rocket_launch"), 18, QColor::fromRgba(P::kOnAccent)));
        QObject::connect(save, &QPushButton::clicked, save, [model, close] {
            if (model->save())
                close({});
        });
        column->addWidget(save);

        const QString onTitle = t(QStringLiteral("autoReplyEnabled"));
        const QString offTitle = t(QStringLiteral("autoReplyDisabled"));
        QHash<QString, QString> descriptions;
        for (const QString &mode : AutoReplySheetModel::kModes)
            descriptions.insert(mode, modeEmoji(mode) + t(modeKey(mode) + QStringLiteral("Description")));
        bindSheet(page.area, model, [=] {
            const AutoReplySheetValues &v = model->values();
            tile->setChecked(v.enabled);
            tileTitle->setText(v.enabled ? onTitle : offTitle);
            for (int i = 0; i < modeChips.size(); ++i)
                modeChips[i]->setChecked(AutoReplySheetModel::kModes.at(i) == v.mode);
            description->setText(descriptions.value(v.mode, descriptions.value(QStringLiteral("auto"))));
            idleBox->setVisible(v.mode == QLatin1String("idle"));
            for (int i = 0; i < idleChips.size(); ++i)
                idleChips[i]->setChecked(AutoReplySheetModel::kIdleChoices.at(i) == v.idleSeconds);
            for (int i = 0; i < delayChips.size(); ++i)
                delayChips[i]->setChecked(AutoReplySheetModel::kDelayChoices.at(i) == v.delaySeconds);
            for (const auto &[field, value] : fields)
                field->setText(v.*value);
        });
        return page.area;
    };
    return request;
}

}  // namespace quelto::chat_tool_sheets
