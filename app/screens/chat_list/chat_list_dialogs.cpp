/*
 * Builds the chat list's dialogs as DialogRequest values, each carrying a builder that makes the
 * content once it is given a parent and a close callback. The content reports its result through
 * that callback. Contact requests wait in ContactRequestQueue, one entry per sender; a sheet
 * opened on the queue redraws when it signals a change, and the sheet's buttons send their answers
 * back to it through the event loop. When the queue runs empty, the sheet closes itself.
 */
#include "screens/chat_list/chat_list_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "screens/chat_list/chat_list_screen_state.h"
#include "screens/group_chat/group_chat_rules.h"
#include "theme/chat_list_style.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"
#include "ui/dialog_kit.h"
#include "widgets/elided_text.h"

namespace quelto::chat_list_dialogs {
namespace {

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    return dialog_kit::dialogLabel(text, parent, {.ownFont = false});
}

QPushButton *actionButton(const QString &text, const char *name, bool filled, QWidget *parent)
{
    return dialog_kit::dialogButton(text, QLatin1String(name), filled, KitStyle::kTextActionButton, parent);
}

// The body of a two-action dialog: `content` above a row with the refusing and the accepting action.
QWidget *twoActionBody(QWidget *parent, const CloseWith &close, const std::function<void(QWidget *, QVBoxLayout *)> &content,
                       const QString &decline, const QString &accept)
{
    auto *body = new QWidget(parent);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(14);
    // Runs at once, before the button row is added, so what `content` adds stands above the
    // buttons and its lambda may capture by reference.
    content(body, column);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton *no = actionButton(decline, kDecline, false, body);
    QPushButton *yes = actionButton(accept, kAccept, true, body);
    // Both handlers copy `close`, because the reference they were given need not last until a
    // click. The dialog's result is false for the refusing button and true for the accepting one.
    QObject::connect(no, &QPushButton::clicked, no, [close] { close(false); });
    QObject::connect(yes, &QPushButton::clicked, yes, [close] { close(true); });
    row->addWidget(no);
    row->addWidget(yes);
    column->addLayout(row);
    return body;
}

// A circle with the picture, the gold ring and the name; a press closes the dialog.
class AvatarPreview : public QWidget {
public:
    AvatarPreview(const QImage &image, const QString &name, int diameter, CloseWith close, QWidget *parent)
        : QWidget(parent), m_image(image), m_diameter(diameter), m_close(std::move(close))
    {
        setObjectName(QStringLiteral("avatarPreview"));
        auto *column = new QVBoxLayout(this);
        // Keeps the label clear of the circle that paintEvent() draws from 8 pixels below the top:
        // with a diameter of 200 the circle ends at 208 and the label's area starts at 216. The
        // two places must change together.
        column->setContentsMargins(0, diameter + 16, 0, 16);
        auto *label = new QLabel(name, this);
        label->setObjectName(QStringLiteral("avatarPreviewName"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        QFont font = label->font();
        font.setPointSize(15);
        font.setWeight(QFont::Bold);
        label->setFont(font);
        column->addWidget(label);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF circle((width() - m_diameter) / 2.0, 8, m_diameter, m_diameter);
        QPainterPath clip;
        clip.addEllipse(circle);
        // The clip is meant for the picture alone; restore() drops it before the ring is drawn.
        painter.save();
        painter.setClipPath(clip);
        // Scales until the shorter side fills the circle, then centres the picture so the excess
        // is cut evenly. A 400 by 200 image in a circle of 100 becomes 200 by 100 and loses 50 on
        // the left and on the right.
        const QImage scaled = m_image.scaled(circle.size().toSize(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(circle.center() - QPointF(scaled.width() / 2.0, scaled.height() / 2.0), scaled);
        painter.restore();
        painter.setPen(QPen(QColor::fromRgba(VelmoraPalette::kPrestigeGold), 3));
        painter.setBrush(Qt::NoBrush);
        // The pen is 3 wide and centred on its path, so moving the path in by 1.5 keeps the ring's
        // outer edge on the circle.
        painter.drawEllipse(circle.adjusted(1.5, 1.5, -1.5, -1.5));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Accepting the event keeps the release from going on to the parent widget. The preview
        // closes with an empty value, as there is nothing to choose.
        event->accept();
        if (m_close)
            m_close(QVariant());
    }

private:
    QImage m_image;
    int m_diameter;
    CloseWith m_close;
};

}  // namespace

ContactRequestQueue::ContactRequestQueue(Answer answer, QObject *parent) : QObject(parent), m_answer(std::move(answer)) {}

// Senders are matched by their trimmed name and blank ones are skipped. A repeated request
// replaces the message but keeps its place in the queue: "ann" with "hi", then " ann " with
// "hello", leaves one entry saying "hello". However many requests come in, changed() is emitted at
// most once, and not at all when nothing differs.
bool ContactRequestQueue::add(const QList<ContactRequest> &requests)
{
    bool changedAny = false;
    for (const ContactRequest &request : requests) {
        const QString from = request.from.trimmed();
        if (from.isEmpty())
            continue;
        const QString message = request.message.trimmed();
        if (const auto known = m_index.constFind(from); known != m_index.constEnd()) {
            ContactRequest &entry = m_entries[*known];
            if (entry.message != message) {
                entry.message = message;
                changedAny = true;
            }
            continue;
        }
        // Must come before the append: the size is still the position the new entry will take.
        m_index.insert(from, m_entries.size());
        m_entries.append({from, message});
        changedAny = true;
    }
    if (changedAny)
        Q_EMIT changed();
    return changedAny;
}

// An unknown sender is ignored, so a second answer to a request already settled neither calls back
// nor signals.
void ContactRequestQueue::answer(const QString &sender, bool accepted)
{
    // A copy: the caller's name may be the entry about to be removed.
    const QString from = sender;
    const auto known = m_index.constFind(from);
    if (known == m_index.constEnd())
        return;
    // Read out first, because erasing the index entry ends the iterator's validity.
    const qsizetype at = *known;
    m_entries.removeAt(at);
    m_index.erase(known);
    // Entries behind the removed one have moved up by one, and their stored positions must follow.
    // With a, b and c at 0, 1 and 2, removing b turns c's position into 1.
    for (auto it = m_index.begin(); it != m_index.end(); ++it)
        if (*it > at)
            --*it;
    // The entry is already gone here, so a callback that reads the queue finds it consistent and
    // without this sender. Listeners hear of the change only afterwards.
    if (m_answer)
        m_answer(from, accepted);
    Q_EMIT changed();
}

namespace {

// The longest message a row lays out (names: kShownNameLength); the rest is cut with an ellipsis.
constexpr qsizetype kShownMessageLength = 300;

// The requests sheet: the first rows of the queue, rebuilt when it changes.
class ContactRequestsSheet : public QWidget {
public:
    ContactRequestsSheet(ContactRequestQueue &queue, RequestSheetTexts texts, CloseWith close, QWidget *parent)
        : QWidget(parent), m_queue(&queue), m_texts(std::move(texts)), m_close(std::move(close))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 16);
        column->setSpacing(14);
        // Rows beyond the window's height scroll inside the sheet.
        auto *scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(KitStyle::transparentScrollAndContent());
        auto *list = new QWidget(scroll);
        m_rows = new QVBoxLayout(list);
        m_rows->setContentsMargins(0, 0, 0, 0);
        m_rows->setSpacing(14);
        // The list already has its layout at this point, which QScrollArea needs in order to show
        // and size it; the rows come later.
        scroll->setWidget(list);
        column->addWidget(scroll, 1);
        m_more = new QLabel(this);
        m_more->setTextFormat(Qt::PlainText);
        m_more->setObjectName(QLatin1String(kRequestMore));
        column->addWidget(m_more);
        // Many changes in one turn of the event loop (a list of requests, several answers) cost
        // one rebuild of the rows.
        connect(&queue, &ContactRequestQueue::changed, this, [this] {
            // An empty queue is handled at once so the sheet closes without waiting. Otherwise the
            // first change queues a refresh and later ones find the flag set: five changes in one
            // turn make one rebuild.
            if (!m_queue || m_queue->isEmpty()) {
                refresh();
            } else if (!m_refreshPending) {
                m_refreshPending = true;
                // With the sheet as the context object, a queued refresh is dropped if the sheet
                // is destroyed first.
                QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
            }
        });
        refresh();
    }

private:
    void refresh()
    {
        // Cleared before anything else, so a change that arrives from now on can queue the next
        // refresh.
        m_refreshPending = false;
        if (!m_queue || m_queue->isEmpty()) {
            if (m_close)
                std::exchange(m_close, CloseWith())(QVariant());
            return;
        }
        // The answering button's click has returned by now: answers reach the queue from the
        // event loop.
        dialog_kit::clearLayout(m_rows);
        const QList<ContactRequest> &entries = m_queue->entries();
        // Rows follow the queue's order, so answering one lets the first hidden request move up at
        // the next rebuild.
        const qsizetype shown = std::min<qsizetype>(entries.size(), kShownRequests);
        for (qsizetype i = 0; i < shown; ++i)
            m_rows->addWidget(row(entries.at(i)));
        const qsizetype rest = entries.size() - shown;
        m_more->setText(rest > 0 ? QStringLiteral("Ещё запросов: ") + QString::number(rest) : QString());
        m_more->setVisible(rest > 0);
    }

    QWidget *row(const ContactRequest &request)
    {
        // Has no parent yet; adding it to m_rows in refresh() gives it to the list widget.
        auto *row = new QWidget;
        row->setObjectName(QLatin1String(kRequestRow));
        row->setProperty("from", request.from);
        auto *column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        // Only the label is shortened. The "from" property and the answer keep the full name,
        // which the queue needs to find the entry.
        QLabel *who = wrappedLabel(m_texts.who(previewPrefix(request.from, kShownNameLength)), row);
        who->setObjectName(m_texts.whoName);
        column->addWidget(who);
        if (!request.message.isEmpty()) {
            QLabel *box = wrappedLabel(previewPrefix(request.message, kShownMessageLength), row);
            box->setObjectName(QStringLiteral("communicationRequestMessage"));
            box->setStyleSheet(ChatListStyle::quotedMessage());
            column->addWidget(box);
        }
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        QPushButton *no = actionButton(m_texts.decline, kDecline, false, row);
        QPushButton *yes = actionButton(m_texts.accept, kAccept, true, row);
        // Copies, since `request` refers to an entry of the queue that may move or disappear
        // before a button is pressed.
        const QString from = request.from;
        const QPointer<ContactRequestQueue> queue = m_queue;
        // Answered from the event loop: the answer rebuilds the rows, this button's among them.
        const auto answer = [queue, from](bool accepted) {
            // The queue is the context object, so a pending answer is dropped along with it. If
            // two answers for one sender are queued, the second finds no entry and changes
            // nothing, unless that sender has asked again meanwhile.
            QMetaObject::invokeMethod(
                queue, [queue, from, accepted] { if (queue) queue->answer(from, accepted); }, Qt::QueuedConnection);
        };
        connect(no, &QPushButton::clicked, row, [answer] { answer(false); });
        connect(yes, &QPushButton::clicked, row, [answer] { answer(true); });
        actions->addWidget(no);
        actions->addWidget(yes);
        column->addLayout(actions);
        return row;
    }

    // Not owned; becomes null when the queue is destroyed.
    QPointer<ContactRequestQueue> m_queue;
    RequestSheetTexts m_texts;
    // Empty once the sheet has asked to be closed.
    CloseWith m_close;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_more = nullptr;
    // True from the moment a refresh is queued until it runs.
    bool m_refreshPending = false;
};

}  // namespace

DialogRequest requestsSheet(ContactRequestQueue &queue, const QString &name, const QString &title, RequestSheetTexts texts)
{
    // The request may be built after the queue is gone. `kept` tells whether it still lives, and
    // `raw` is used only after that check; otherwise the dialog gets an empty widget.
    QPointer<ContactRequestQueue> kept(&queue);
    ContactRequestQueue *raw = &queue;
    ContentBuilder build = [kept, raw, texts = std::move(texts)](QWidget *parent, const CloseWith &close) -> QWidget * {
        if (!kept)
            return new QWidget(parent);
        // The sheet receives a copy of `texts`, so the same request can be built more than once.
        return new ContactRequestsSheet(*raw, texts, close, parent);
    };
    DialogRequest request;
    request.name = name;
    request.title = title;
    request.build = std::move(build);
    return request;
}

DialogRequest contactRequests(ContactRequestQueue &queue)
{
    using Texts = ChatListScreenState::Texts;
    // The sheet cuts a long name before calling this function, so the suffix is added whole.
    return requestsSheet(queue, ChatListScreenState::Dialogs::communicationRequest, Texts::requestTitle,
                         {[](const QString &from) { return from + Texts::requestSuffix; },
                          QStringLiteral("communicationRequestText"), Texts::requestDecline, Texts::requestAccept});
}

DialogRequest e2eeInvite(const QString &title, const QString &text, const QString &decline, const QString &accept)
{
    // The texts are captured by value because the builder runs after this function has returned.
    ContentBuilder build = [text, decline, accept](QWidget *parent, const CloseWith &close) {
        return twoActionBody(
            parent, close,
            [&](QWidget *body, QVBoxLayout *column) {
                QLabel *label = wrappedLabel(text, body);
                label->setObjectName(QStringLiteral("e2eeInviteText"));
                column->addWidget(label);
            },
            decline, QStringLiteral("🔒 ") + accept);
    };
    DialogRequest request;
    request.name = ChatListScreenState::Dialogs::e2eeInvite;
    request.title = title;
    request.build = std::move(build);
    request.dismissible = false;
    return request;
}

DialogRequest groupMaintenance(const Clock &clock)
{
    // Only a pointer is kept and the countdown reads it every second, so the clock must outlive
    // the dialog.
    const Clock *time = &clock;
    ContentBuilder build = [time](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 16);
        column->setSpacing(0);
        column->addWidget(wrappedLabel(QStringLiteral("Создание новых групп временно недоступно. Мы работаем над "
                                                      "обновлением групповых чатов."),
                                       body));
        column->addSpacing(20);
        auto *until = new QLabel(QStringLiteral("До открытия:"), body);
        until->setTextFormat(Qt::PlainText);
        until->setStyleSheet(KitStyle::boldText());
        column->addWidget(until);
        auto *countdown = new QLabel(body);
        countdown->setTextFormat(Qt::PlainText);
        countdown->setObjectName(QStringLiteral("groupMaintenanceCountdown"));
        countdown->setStyleSheet(ChatListStyle::countdown());
        column->addWidget(countdown);
        // A fixed text, while the countdown takes its end from group::openingCountdownText(); a
        // new opening time has to be changed in both.
        auto *opening = new QLabel(QStringLiteral("8 октября 2026 · 12:56"), body);
        opening->setTextFormat(Qt::PlainText);
        column->addWidget(opening);
        // Works the text out from the current time instead of counting down by one, so late or
        // skipped ticks add no error.
        const auto tick = [countdown, time] { countdown->setText(group::openingCountdownText(time->nowMillis())); };
        // The timer first fires after a full second; without this call the label would start out
        // blank.
        tick();
        // Belongs to the body, so ticking ends with the dialog. The label is the connection's
        // context, which rules out a tick on a deleted label.
        auto *ticker = new QTimer(body);
        ticker->setInterval(1000);
        QObject::connect(ticker, &QTimer::timeout, countdown, tick);
        ticker->start();
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        QPushButton *ok = actionButton(QStringLiteral("Понятно"), kAccept, true, body);
        QObject::connect(ok, &QPushButton::clicked, ok, [close] { close(QVariant()); });
        row->addWidget(ok);
        column->addSpacing(14);
        column->addLayout(row);
        return body;
    };
    DialogRequest request;
    request.name = ChatListScreenState::Dialogs::groupMaintenance;
    request.title = QStringLiteral("Групповые чаты обновляются");
    request.build = std::move(build);
    return request;
}

DialogRequest avatarPreview(const QImage &image, const QString &name, int diameter)
{
    // Everything is captured by value, so the request does not depend on the caller's image;
    // copying a QImage shares its pixels.
    ContentBuilder build = [image, name, diameter](QWidget *parent, const CloseWith &close) {
        return new AvatarPreview(image, name, diameter, close, parent);
    };
    DialogRequest request;
    request.name = ChatListScreenState::Dialogs::avatarPreview;
    request.build = std::move(build);
    // Leaves 80 beside the picture in all: a diameter of 240 allows a width of 320.
    request.maxWidth = diameter + 80;
    return request;
}

}  // namespace quelto::chat_list_dialogs
