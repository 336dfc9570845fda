// The assistant and auto-reply sheets of the open conversation: the assistant's thread and question
// field, and the auto-reply agent's modes and bounded fields.
#include "screens/chat/chat_tool_sheet_views.h"
#include "base/detach.h"

#include <QHash>
#include <QHBoxLayout>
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
#include "screens/chat/chat_tool_sheets_detail.h"
#include "theme/chat_sheet_style.h"
#include "widgets/switch_toggle.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "ui/dialog_kit.h"
#include "widgets/plain_text.h"

namespace quelto::chat_tool_sheets {

using namespace chat_tool_sheets_detail;

// --- assistant -----------------------------------------------------------------------------

namespace {

// The question field: Enter inserts a new line (as in any multi-line field); one to five lines.
class QuestionField : public QPlainTextEdit {
public:
    explicit QuestionField(QWidget *parent) : QPlainTextEdit(parent)
    {
        setObjectName(QStringLiteral("assistantQuestion"));
        // Tab leaves the field instead of inserting a tab character, so the send button can be
        // reached from the keyboard.
        setTabChangesFocus(true);
        connect(document(), &QTextDocument::contentsChanged, this, &QuestionField::fit);
        // No content change has happened yet, so the first height has to be set by hand. After
        // this, each change of the document calls fit() through the connection above.
        fit();
    }

private:
    void fit()
    {
        // The layout of a plain text edit reports its document's height in lines, not pixels, and
        // wrapped lines count too. The clamp therefore works on a line count: an empty field still
        // gets one line, and ten lines of text get five.
        const int lines = std::clamp(int(document()->size().height()), 1, 5);
        // Below five lines the field is as tall as its text and a scroll bar would only take
        // width. From five lines on the height stops growing, so scrolling has to be possible.
        setVerticalScrollBarPolicy(lines < 5 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        const int lineHeight = fontMetrics().lineSpacing();
        // With a line spacing of 16, three lines give 3 * 16 + 18 = 66 pixels, and five or more
        // give 98. The height is fixed, so the layout around the field moves with it.
        setFixedHeight(lines * lineHeight + 18);
    }
};

// Builds one row of the thread. The index must be the entry's position in the model's thread,
// because copying asks the model for the entry by that number and not by the text shown here.
QWidget *threadBubble(const QVariantMap &entry, int index, AssistantSheetModel *model, QWidget *parent)
{
    // Only the exact role "user" counts as the reader's own entry; whatever else arrives is drawn
    // as an answer.
    const bool mine = entry.value(QStringLiteral("role")).toString() == QLatin1String("user");
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    QLabel *bubble = selectable(entry.value(QStringLiteral("text")).toString(), row,
                                mine ? QStringLiteral("assistantUser") : QStringLiteral("assistantAnswer"));
    bubble->setMaximumWidth(ChatSheetStyle::kThreadEntryMaxWidth);
    // Between a stretch and the edge a wrapping label asks for a narrow width: an entry is as
    // wide as its text up to the bubble's limit, and wraps only past it.
    const QMargins padding = ChatSheetStyle::kThreadEntryPadding;
    // The text's width on one line plus padding is the wish, and the limit caps it. With a limit
    // of 300 and 12 of padding on each side, a text 100 wide gives 100 + 24 + 4 = 128, while one
    // 500 wide gives 300 and wraps.
    bubble->setMinimumWidth(std::min(ChatSheetStyle::kThreadEntryMaxWidth,
                                     bubble->fontMetrics().horizontalAdvance(bubble->text()) + padding.left() + padding.right() + 4));
    bubble->setStyleSheet(ChatSheetStyle::threadEntrySheet(mine));
    bubble->setContextMenuPolicy(Qt::CustomContextMenu);
    // A long press (or the secondary button) copies the entry.
    QPointer<AssistantSheetModel> guard(model);
    // The handler holds a guarded pointer, not a share of the model, so a row never prolongs the
    // model's life, and a request that comes after the model is gone does nothing.
    QObject::connect(bubble, &QLabel::customContextMenuRequested, bubble, [guard, index] {
        if (guard)
            guard->copyEntry(index);
    });
    // The stretch goes on the free side: before the bubble it pushes the reader's own entries to
    // the right, after the bubble it keeps answers on the left. The order of these calls around
    // addWidget is what decides the side.
    if (mine)
        line->addStretch(1);
    line->addWidget(bubble);
    if (!mine)
        line->addStretch(1);
    return row;
}

}  // namespace

// Only describes the sheet; widgets come into being when the build function is called with a
// parent and a close callback. That function holds the model by shared pointer and the text lookup
// by value, so it can run after this call has returned.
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
        clear->setToolTip(plainToolTip(text(QStringLiteral("clearHistory"), {})));
        clear->setIcon(materialIcon(QStringLiteral("delete_outline"), 22, QColor::fromRgba(P::kSecondaryText)));
        // Clearing is a coroutine and a click handler can't wait for it, so the task is detached.
        // Progress and failure reach the sheet through the model's busy and error values, which
        // the refresh below reads.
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
        // The thread alone has a stretch factor, so it takes the spare height and gives it back
        // when the question field grows or an error appears.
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
        // The model holds the question and the field is only its editor: each change is copied
        // over at once. That is why the send button below passes no text, and why the refresh can
        // compare the two.
        QObject::connect(field, &QPlainTextEdit::textChanged, field, [model, field] { model->setQuestion(field->toPlainText()); });
        QObject::connect(send, &QToolButton::clicked, send, [model] { detach(model->send()); });
        ask->addWidget(field, 1);
        // The button stays level with the field's last line as the field grows up to five lines.
        ask->addWidget(send, 0, Qt::AlignBottom);
        column->addLayout(ask);
        column->addWidget(label(text(QStringLiteral("aiDisclaimer"), {}), body, {}, 8, false, P::kMutedText));

        QPointer<QScrollArea> area = thread.area;
        QObject::connect(model.get(), &AssistantSheetModel::scrollToEndRequested, body, [area] {
            // A zero timer puts the scroll off until control returns to the event loop. Scrolling
            // straight away could use a maximum that doesn't yet include rows just added. The area
            // may go in the meantime, so it is also the timer's context and is checked again.
            QTimer::singleShot(0, area, [area] {
                if (area)
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            });
        });
        QWidget *threadContent = thread.content;
        QVBoxLayout *threadColumn = thread.column;
        // The thread is laid out again only when it or the busy row changed, not on every key.
        auto shape = std::make_shared<std::pair<qsizetype, int>>(-1, -1);
        // The refresh copies the model's state into the widgets and must stand being run over and
        // over. The cheap part, error, enabled states and question, runs each time; rebuilding the
        // rows comes after the shape check.
        bindSheet(body, model, [=] {
            showError(error, model->error());
            clear->setEnabled(!model->busy());
            field->setEnabled(!model->busy());
            send->setEnabled(!model->busy());
            // setPlainText moves the caret to the start and fires textChanged again. While the
            // reader types, both texts are equal and nothing is written, so the caret stays put;
            // only a question changed by the model itself reaches the field here.
            if (field->toPlainText() != model->question())
                field->setPlainText(model->question());
            // The starting pair of -1 and -1 matches no real state, so the first run builds the
            // rows. With four entries, turning busy changes {4, 0} to {4, 1} and rebuilds, while a
            // typed letter leaves {4, 0}. Only the count is compared: an entry replaced in place
            // would not be redrawn by itself.
            const std::pair<qsizetype, int> now{model->thread().size(), model->busy() ? 1 : 0};
            if (*shape == now)
                return;
            *shape = now;
            // Both branches below fill the column from its beginning, so the previous rows and
            // stretches must go first, or the entries would appear twice.
            dialog_kit::clearLayout(threadColumn, dialog_kit::Disposal::later);
            // The invitation is shown only while idle. With an empty thread and a request under
            // way, the other branch runs instead and shows just the waiting row.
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
                // Stays null when a request runs over an empty thread, and then there is no row to
                // bring into view.
                QWidget *latest = nullptr;
                for (int i = 0; i < model->thread().size(); ++i) {
                    latest = threadBubble(model->thread().at(i), i, model.get(), threadContent);
                    threadColumn->addWidget(latest);
                }
                // The newest entry (an answer that just came) is brought into view, inside the
                // thread and inside the sheet.
                if (latest && !model->busy())
                    dialog_kit::revealInScrollAreas(latest);
                // The waiting row follows the last entry. Nothing removes it directly: the busy
                // flag is part of the shape, so the end of the request causes a rebuild without
                // it.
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
                // Takes up the height left over, so a short thread stays at the top and its rows
                // are not spread out.
                threadColumn->addStretch(1);
            }
        });
        return body;
    };
    return request;
}

// --- auto-reply ----------------------------------------------------------------------------

namespace {

// An unknown mode gets the same sign as the automatic one. modeKey() and the description lookup in
// the refresh fall back the same way, so a new mode has to be added in both functions to get its
// own sign and name.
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

// Gives the key of the mode's short name. The sheet also adds "Description" to it for the longer
// text, so "idle" leads to both modeIdle and modeIdleDescription, and each key returned here needs
// such a partner.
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
    // The limit counts QString units, so a character outside the basic plane, such as many emoji,
    // uses two. The line counts set the range of heights: with a line spacing of 16, two to five
    // lines give 50 to 98 pixels.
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
        // Cutting the text with setPlainText fires textChanged again, so this handler runs nested,
        // now within the limit, and does the counting and reporting. The outer run then only
        // restores the caret and returns, which keeps the edit from being reported twice.
        connect(m_edit, &QPlainTextEdit::textChanged, this, [this] {
            const QString text = m_edit->toPlainText();
            if (text.size() > m_limit) {
                QTextCursor cursor = m_edit->textCursor();
                // The caret is noted before the text is replaced, since replacing it sends the
                // caret to the start. With a limit of 300 and 298 characters, pasting five at
                // position 10 leaves the caret at 15 and drops the last three characters; pasting
                // them at the end gives min(303, 300) = 300.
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
        // An edit goes to the model and may come back here through a refresh. The comparison ends
        // that circle and keeps the caret where the reader is typing.
        if (m_edit->toPlainText() != text)
            m_edit->setPlainText(text);
        // Needed even when nothing was written: an empty field given an empty text fires no
        // textChanged, and its counter would otherwise stay blank instead of showing 0 and the
        // limit.
        count();
    }
    // Receives text that is already within the limit. It also fires when setText() changes the
    // content, not just on typing, so the owner sets it after the first fill. It may be left
    // empty.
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
        // This shorthand refers to the build function's own lookup instead of copying it, so it is
        // for use while building. The texts that the refresh needs later are looked up in advance,
        // near the end of this function.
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
        // The texts lie on top of the button, so mouse events are let through to it; the switch
        // below gets the same treatment.
        tileTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        QLabel *tileText = label(t(QStringLiteral("autoReplyDescription")), tile, {}, 9, false, P::kSecondaryText);
        tileText->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The tile's state as a switch beside its title; the whole tile takes the click.
        auto *tileSwitch = new SwitchToggle(tile);
        tileSwitch->setObjectName(QStringLiteral("autoReplySwitchKnob"));
        tileSwitch->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The switch only mirrors the state, so it stays out of the tab order and the tile remains
        // the single keyboard stop.
        tileSwitch->setFocusPolicy(Qt::NoFocus);
        auto *titleRow = new QHBoxLayout;
        titleRow->addWidget(tileTitle, 1);
        titleRow->addWidget(tileSwitch, 0, Qt::AlignVCenter);
        tileLayout->addLayout(titleRow);
        tileLayout->addWidget(tileText);
        tile->setStyleSheet(ChatSheetStyle::switchTileSheet(tile->objectName()));
        // Uses clicked, which fires on a user's action and not on setChecked. The refresh can
        // therefore set the tile from the model without calling setEnabled again.
        QObject::connect(tile, &QPushButton::clicked, tile, [model](bool on) { model->setEnabled(on); });
        column->addWidget(tile);

        column->addWidget(label(t(QStringLiteral("aiParticipationMode")), body, {}, 11, true));
        auto *modes = new QHBoxLayout;
        modes->setSpacing(ChatSheetStyle::kSheetChipSpacing);
        QList<QPushButton *> modeChips;
        // The chips are stored in the order of kModes, and the refresh pairs them with the modes
        // by index. Skipping or reordering a chip here would mark the wrong one; the idle and
        // delay chips below follow the same rule.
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

        // From 60 seconds on the label shows whole minutes and drops the rest: 45 stays 45
        // seconds, 120 becomes 2 minutes, and 90 would read as 1 minute. A choice that isn't a
        // full minute would thus get a misleading label.
        auto durationLabel = [t](qint64 seconds) {
            return seconds >= 60 ? t(QStringLiteral("minutesShort"), {{QStringLiteral("count"), QString::number(seconds / 60)}})
                                 : t(QStringLiteral("secondsShort"), {{QStringLiteral("count"), QString::number(seconds)}});
        };
        // The heading and its chips share one widget so that the refresh can hide them together in
        // modes where the delay has no use.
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

        // One row of the table of text fields. The heading and hint are text keys, while the name
        // is the widget's object name. The two member pointers tie the field to the model: one
        // setter for edits going in, one value for refreshes coming out.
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
            // The first fill comes before onEdited is set, so opening the sheet is not passed to
            // the model as an edit.
            field->setText(model->values().*spec.value);
            // The raw pointer is needed because shared_ptr has no operator for calling through a
            // member pointer. The setter is copied out of the row, so the handler doesn't depend
            // on the local table.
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
        // The note's style is added to what label() already set; assigning it alone would discard
        // that.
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
        // The sheet closes only when the model reports success. After a failed save it stays open
        // with the reader's text still in the fields.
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
            tileSwitch->setChecked(v.enabled);
            tileTitle->setText(v.enabled ? onTitle : offTitle);
            // A mode that is not in kModes leaves all mode chips unmarked, though the description
            // below still falls back to the automatic one.
            for (int i = 0; i < modeChips.size(); ++i)
                modeChips[i]->setChecked(AutoReplySheetModel::kModes.at(i) == v.mode);
            description->setText(descriptions.value(v.mode, descriptions.value(QStringLiteral("auto"))));
            idleBox->setVisible(v.mode == QLatin1String("idle"));
            // A stored delay that is not among the choices marks no chip and is left as it is in
            // the model until the reader picks one. The reply delay chips behave the same way.
            for (int i = 0; i < idleChips.size(); ++i)
                idleChips[i]->setChecked(AutoReplySheetModel::kIdleChoices.at(i) == v.idleSeconds);
            for (int i = 0; i < delayChips.size(); ++i)
                delayChips[i]->setChecked(AutoReplySheetModel::kDelayChoices.at(i) == v.delaySeconds);
            // While the reader types, the field already holds this value, so setText() only renews
            // the counter.
            for (const auto &[field, value] : fields)
                field->setText(v.*value);
        });
        return page.area;
    };
    return request;
}

}  // namespace quelto::chat_tool_sheets
