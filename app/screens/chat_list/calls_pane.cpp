/*
 * Shows the calls section: a fixed title above a scrolling list of recent calls, followed by the
 * contacts that can be called. The pane keeps no call data of its own; render() rebuilds the list
 * from the screen state, once at construction and again after each change reported by the state or
 * the call log. The buttons in the rows hand the name and the kind of call to the state's dial().
 * Since a rebuild replaces the rows, code outside should not hold on to their widgets.
 */
#include "screens/chat_list/calls_pane.h"

#include "base/values.h"
#include "screens/chat/chat_environment.h"
#include "screens/chat_list/chat_list_screen_state.h"
#include "services/calls/call_history_service.h"
#include "theme/call_style.h"
#include "theme/chat_list_style.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"
#include "ui/avatar_widget.h"
#include "ui/dialog_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include "widgets/plain_text.h"

namespace quelto {
namespace {

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSize(20);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setStyleSheet(KitStyle::textColour(VelmoraPalette::kOnSurface));
    return label;
}

// Gives all call buttons the same look; the caller connects the click, because only it knows whom
// to dial and how.
QToolButton *callButton(const QString &name, const QString &icon, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(plainToolTip(tip));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(materialIcon(icon, 22, QColor::fromRgba(VelmoraPalette::kAccent)));
    button->setIconSize(QSize(22, 22));
    return button;
}

}  // namespace

// Builds the lasting parts, namely the title, the scroll area and the empty row layout. Everything
// below the title is filled in by render().
CallsPane::CallsPane(ChatListScreenState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("callsSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(QStringLiteral("Звонки"), this);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("callsTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSize(16);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    title->setContentsMargins(20, 16, 20, 8);
    title->setStyleSheet(KitStyle::textColour(VelmoraPalette::kOnSurface));
    column->addWidget(title);
    auto *scroll = new QScrollArea(this);
    // Lets the body take the width of the viewport and grow with its rows; otherwise the scroll
    // area would leave the body at its own size while render() changes the content.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(KitStyle::transparentScroll());
    auto *body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("callsBody"));
    // As the body's own layout, m_rows leads back to it through parentWidget(), which is how
    // render() and the row builders find the parent for new widgets.
    m_rows = new QVBoxLayout(body);
    m_rows->setContentsMargins(20, 8, 20, 20);
    m_rows->setSpacing(6);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    // The environment may come without a call log; the pane then follows the state's signal alone.
    if (ChatCallLog *log = state.environment().callLog)
        connect(log, &ChatCallLog::changed, this, &CallsPane::render);
    connect(&state, &ChatListScreenState::changed, this, &CallsPane::render);
    // Needs m_rows to exist. Without this call the list would stay blank until the first change.
    render();
}

// Rebuilds instead of updating single rows, so names, pictures, presence and order all come from
// the same moment. The layout is emptied first, or each change would append a second list below
// the first.
void CallsPane::render()
{
    QWidget *body = m_rows->parentWidget();
    dialog_kit::clearLayout(m_rows);
    m_rows->addWidget(heading(QStringLiteral("Недавние"), body));
    const QList<QVariantMap> history = m_state.callHistory();
    // The hint takes the place of the rows under the first heading; the contacts below are listed
    // either way.
    if (history.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("История появится после новых звонков."), body);
        empty->setTextFormat(Qt::PlainText);
        empty->setObjectName(QStringLiteral("callsEmpty"));
        empty->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText));
        m_rows->addWidget(empty);
    }
    // The index becomes part of the row's object name, so callHistoryRow_0 is the first entry of
    // the current history and may be a different call after the next render.
    for (int i = 0; i < history.size(); ++i)
        m_rows->addWidget(historyRow(history.at(i), i));
    m_rows->addSpacing(24);
    m_rows->addWidget(heading(QStringLiteral("Позвонить контакту"), body));
    for (const QString &name : m_state.callContacts())
        m_rows->addWidget(contactRow(name));
    // Takes up the height left over, so that a short list stays at the top instead of spreading
    // over the pane.
    m_rows->addStretch(1);
}

// Turns one history record into a row with avatar, two lines of text and a redial button. The
// record is a loose map, so its fields are read through the asText() and isTrue() converters
// rather than used directly.
QWidget *CallsPane::historyRow(const QVariantMap &entry, int index)
{
    auto *row = new QWidget(m_rows->parentWidget());
    row->setObjectName(QStringLiteral("callHistoryRow_") + QString::number(index));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    const QString peer = asText(entry.value(QStringLiteral("peer")));
    auto *avatar = new AvatarWidget(row, 44);
    avatar->setName(peer);
    const QImage picture = m_state.avatarImage(peer);
    // Without a stored picture the avatar has just the name set above to go by.
    if (!picture.isNull())
        avatar->setImage(picture);
    layout->addWidget(avatar);
    auto *lines = new QVBoxLayout;
    auto *name = new QLabel(peer, row);
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(ChatListStyle::entryName());
    // The outcome decides only the colour here: a missed call gets its own, every other outcome
    // the secondary one. The wording comes from CallHistoryService::status().
    const bool missed = asText(entry.value(QStringLiteral("outcome"))) == QLatin1String("missed");
    // Two lines in one label: direction and status joined by a dot, then the formatted date after
    // the line break.
    auto *subtitle = new QLabel((isTrue(entry.value(QStringLiteral("incoming"))) ? QStringLiteral("Входящий") : QStringLiteral("Исходящий")) +
                                    QStringLiteral(" · ") + CallHistoryService::status(entry) + QLatin1Char('\n') +
                                    ChatListScreenState::formatCallDate(asText(entry.value(QStringLiteral("time")))),
                                row);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setObjectName(QStringLiteral("callHistorySubtitle"));
    subtitle->setStyleSheet(KitStyle::textColour(missed ? CallStyle::kMissedText : VelmoraPalette::kSecondaryText));
    lines->addWidget(name);
    lines->addWidget(subtitle);
    layout->addLayout(lines, 1);
    const bool video = isTrue(entry.value(QStringLiteral("video")));
    // Redialling repeats the kind of call: a video entry shows the camera icon and dials with
    // video, any other entry dials audio.
    auto *redial = callButton(QStringLiteral("callRedial"), video ? QStringLiteral("videocam") : QStringLiteral("call"),
                              QStringLiteral("Повторить звонок"), row);
    // Peer and kind are captured by value, since the entry is only a reference into the list
    // render() holds and is gone when the click comes.
    connect(redial, &QToolButton::clicked, this, [this, peer, video] { m_state.dial(peer, video); });
    layout->addWidget(redial);
    return row;
}

// Builds the row of one contact, laid out like a history row but with the presence as its second
// line and two call buttons.
QWidget *CallsPane::contactRow(const QString &name)
{
    auto *row = new QWidget(m_rows->parentWidget());
    // The name is part of the object name, so a row can be looked up by its contact whatever its
    // position.
    row->setObjectName(QStringLiteral("callContactRow_") + name);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    auto *avatar = new AvatarWidget(row, 44);
    avatar->setName(name);
    const QImage picture = m_state.avatarImage(name);
    if (!picture.isNull())
        avatar->setImage(picture);
    layout->addWidget(avatar);
    auto *lines = new QVBoxLayout;
    auto *title = new QLabel(name, row);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(ChatListStyle::entryName());
    // Read once while the row is built; a later change shows only through the render() that the
    // state's changed() triggers.
    const bool online = m_state.isUserOnline(name);
    auto *presence = new QLabel(online ? QStringLiteral("в сети") : QStringLiteral("не в сети"), row);
    presence->setTextFormat(Qt::PlainText);
    presence->setObjectName(QStringLiteral("callContactPresence"));
    // Without the server's word (the connection is lost) the pane claims neither.
    presence->setVisible(m_state.presenceKnown());
    presence->setStyleSheet(KitStyle::textColour(online ? VelmoraPalette::kOnline : VelmoraPalette::kSecondaryText));
    lines->addWidget(title);
    lines->addWidget(presence);
    // The stretch pushes both buttons to the right edge, in line with those of the other rows.
    layout->addLayout(lines, 1);
    auto *audio = callButton(QStringLiteral("callContactAudio"), QStringLiteral("call"), QStringLiteral("Аудиозвонок: ") + name, row);
    auto *video = callButton(QStringLiteral("callContactVideo"), QStringLiteral("videocam"), QStringLiteral("Видеозвонок: ") + name, row);
    // The two buttons differ only in the video flag. The name is copied into each handler because
    // the parameter is a reference that does not last until the click.
    connect(audio, &QToolButton::clicked, this, [this, name] { m_state.dial(name, false); });
    connect(video, &QToolButton::clicked, this, [this, name] { m_state.dial(name, true); });
    layout->addWidget(audio);
    layout->addWidget(video);
    return row;
}

}  // namespace quelto
