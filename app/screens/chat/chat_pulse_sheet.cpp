/*
 * Shows the sheet for a pulse with one peer: a form to invite, or the state of the pulse under
 * way. PulseSheet only reads the service; each change signal leads to rebuild, which chooses the
 * view and replaces the body below the fixed title. What the user decides leaves through the close
 * callback as a map with an "action" entry, and acting on it is left to whoever opened the sheet.
 * pulseSheet wraps this in a request that creates the widget when it is built.
 */
#include "screens/chat/chat_pulse_sheet.h"

#include "services/pulse/pulse_service.h"
#include "theme/chat_sheet_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "widgets/pill_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelto::chat_pulse {
namespace {

// Returns a style sheet for text and not a colour value, so further rules can be appended to it,
// as the status text does.
QString colour(QRgb rgb)
{
    return ChatSheetStyle::textSheet(rgb);
}


// The title stays for the sheet's lifetime while m_body is replaced. The chosen mode and window
// are kept in members of the sheet, not in the buttons, so they survive each replacement.
class PulseSheet : public QWidget {
public:
    PulseSheet(PulseService &service, QString peer, Texts texts, CloseWith close, QWidget *parent)
        : QWidget(parent), m_service(&service), m_peer(std::move(peer)), m_texts(std::move(texts)), m_close(std::move(close))
    {
        setObjectName(QStringLiteral("pulseSheet"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(ChatSheetStyle::kSheetPadding);
        column->setSpacing(ChatSheetStyle::kPulseSpacing);
        auto *header = new QHBoxLayout;
        auto *badge = new QLabel(this);
        badge->setTextFormat(Qt::PlainText);
        badge->setFixedSize(ChatSheetStyle::kBadgeSize, ChatSheetStyle::kBadgeSize);
        badge->setAlignment(Qt::AlignCenter);
        badge->setStyleSheet(ChatSheetStyle::badgeSheet(ChatSheetStyle::kPulseBadgeRadius));
        badge->setPixmap(materialIcon(QStringLiteral("bolt"), 24, QColor::fromRgba(VelmoraPalette::kOnAccent)).pixmap(24, 24));
        header->addWidget(badge);
        auto *titles = new QVBoxLayout;
        auto *title = new QLabel(QStringLiteral("QUELTO PULSE"), this);
        title->setTextFormat(Qt::PlainText);
        QFont titleFont = title->font();
        titleFont.setPointSize(ChatSheetStyle::kPulseTitlePoints);
        titleFont.setWeight(QFont::Black);
        title->setFont(titleFont);
        title->setStyleSheet(colour(VelmoraPalette::kAccent));
        auto *tagline = new QLabel(text(QStringLiteral("pulseTagline")), this);
        tagline->setTextFormat(Qt::PlainText);
        tagline->setStyleSheet(colour(VelmoraPalette::kSecondaryText));
        titles->addWidget(title);
        titles->addWidget(tagline);
        header->addLayout(titles, 1);
        column->addLayout(header);
        // An empty placeholder: rebuild swaps the current body for the new one, so a body must be
        // in the layout before the first call.
        m_body = new QWidget(this);
        column->addWidget(m_body);
        // Connected with the sheet as receiver, so the connection ends when the sheet is
        // destroyed.
        connect(&service, &PulseService::changed, this, &PulseSheet::rebuild);
        rebuild();
    }

private:
    // Without a lookup function the key itself is shown and the parameters are dropped.
    QString text(const QString &key, const QList<std::pair<QString, QString>> &params = {}) const
    {
        return m_texts ? m_texts(key, params) : key;
    }

    // Runs on each change of the service and after each choice in the form. If the service is
    // gone, the last view simply stays.
    void rebuild()
    {
        if (!m_service)
            return;
        // No active pulse with this peer means the form. With one, the service's phase decides,
        // and any phase other than incoming or matched counts as waiting.
        const std::optional<VelmoraPulse> pulse = m_service->activeFor(m_peer);
        const QString view = pulse ? (m_service->phase() == VelmoraPulsePhase::incoming  ? QStringLiteral("incoming")
                                      : m_service->phase() == VelmoraPulsePhase::matched ? QStringLiteral("matched")
                                                                                         : QStringLiteral("waiting"))
                                   : QStringLiteral("compose");
        // A countdown only changes its text; the view is rebuilt when what it shows changes.
        if (view == m_view && view == QLatin1String("matched") && m_statusText) {
            // Only the matched view takes this short way, and only if its label exists. A tick
            // from 3 to 2 seconds thus changes one text and leaves the cancel button in place
            // under the pointer.
            m_statusText->setText(text(QStringLiteral("bothReadyCountdown"),
                                       {{QStringLiteral("seconds"), QString::number(m_service->countdownSeconds())}}));
            return;
        }
        m_view = view;
        QWidget *old = m_body;
        // The new body joins the layout before it is filled; compose and status then add their
        // widgets with m_body as parent, so it must already point to the new one.
        m_body = new QWidget(this);
        m_body->setObjectName(QStringLiteral("pulseSheet_") + view);
        static_cast<QVBoxLayout *>(layout())->replaceWidget(old, m_body);
        // The old view may hold the button being clicked: out of the sheet now, deleted later.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
        // The label belonged to the old body, which is about to be deleted. Cleared here, it is
        // set again only by status, so the countdown path cannot write to a deleted label.
        m_statusText = nullptr;
        auto *column = new QVBoxLayout(m_body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(ChatSheetStyle::kPulseBodySpacing);
        if (!pulse)
            compose(column);
        else
            status(column, *pulse, view);
    }

    // Builds the invitation form from m_video and m_minutes; the pill that matches the current
    // choice is drawn filled. Nothing is sent while choosing, and only the invite button closes
    // the sheet with a result.
    void compose(QVBoxLayout *column)
    {
        auto *explanation = new QLabel(text(QStringLiteral("pulseInviteExplanation"), {{QStringLiteral("user"), m_peer}}), m_body);
        explanation->setTextFormat(Qt::PlainText);
        explanation->setWordWrap(true);
        explanation->setStyleSheet(colour(VelmoraPalette::kOnSurface));
        column->addWidget(explanation);
        auto *modes = new QHBoxLayout;
        auto *audio = pillButton(QStringLiteral("pulseModeAudio"), QStringLiteral("call"), text(QStringLiteral("audio")), !m_video, m_body);
        auto *video = pillButton(QStringLiteral("pulseModeVideo"), QStringLiteral("videocam"), text(QStringLiteral("video")), m_video, m_body);
        // Each mode button keeps the window already chosen, and each window chip below keeps the
        // mode, because the other value is read from its member at the time of the click.
        connect(audio, &QPushButton::clicked, this, [this] { choose(false, m_minutes); });
        connect(video, &QPushButton::clicked, this, [this] { choose(true, m_minutes); });
        modes->addWidget(audio, 1);
        modes->addWidget(video, 1);
        column->addLayout(modes);
        auto *freeFor = new QLabel(text(QStringLiteral("freeFor")), m_body);
        freeFor->setTextFormat(Qt::PlainText);
        freeFor->setStyleSheet(colour(VelmoraPalette::kSecondaryText));
        column->addWidget(freeFor);
        auto *chips = new QHBoxLayout;
        // keys[i] is the label of kWindows[i], so both lists need the same order and length, and
        // the loop's fixed count of 3 must follow them.
        const QString keys[] = {QStringLiteral("minutes15"), QStringLiteral("hour1"), QStringLiteral("hours4")};
        for (int i = 0; i < 3; ++i) {
            const int minutes = kWindows[i];
            auto *chip = pillButton(QStringLiteral("pulseWindow_") + QString::number(minutes), QString(), text(keys[i]),
                                minutes == m_minutes, m_body);
            // `minutes` is captured by value because it belongs to one pass of the loop.
            connect(chip, &QPushButton::clicked, this, [this, minutes] { choose(m_video, minutes); });
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        column->addLayout(chips);
        auto *invite = pillButton(QStringLiteral("pulseInvite"), QStringLiteral("bolt"), text(QStringLiteral("inviteWhenFree")), true, m_body);
        connect(invite, &QPushButton::clicked, this, [this] {
            // The map carries the choice as it stands at the click: an audio invitation for 15
            // minutes gives action "request", video false and minutes 15.
            m_close(QVariantMap{{QStringLiteral("action"), QStringLiteral("request")},
                                {QStringLiteral("video"), m_video},
                                {QStringLiteral("minutes"), m_minutes}});
        });
        column->addWidget(invite);
        auto *privacy = new QLabel(text(QStringLiteral("pulsePrivacy")), m_body);
        privacy->setTextFormat(Qt::PlainText);
        privacy->setWordWrap(true);
        privacy->setAlignment(Qt::AlignCenter);
        QFont small = privacy->font();
        // Scaled from the label's own size so that it follows the application font: 10 pt becomes
        // 8.5 pt.
        small.setPointSizeF(small.pointSizeF() * 0.85);
        privacy->setFont(small);
        privacy->setStyleSheet(colour(VelmoraPalette::kMutedText));
        column->addWidget(privacy);
    }

    // Stores the choice and draws the form anew to move the filled look. The caller is a button of
    // the body being replaced, which works because rebuild defers the deletion. An empty m_view
    // matches no view, so the countdown path cannot be taken.
    void choose(bool video, int minutes)
    {
        m_video = video;
        m_minutes = minutes;
        m_view.clear();
        rebuild();
    }

    // Called only from rebuild, which has checked m_service and passes the view it chose. The
    // pulse itself supplies just the kind of call; the countdown comes from the service.
    void status(QVBoxLayout *column, const VelmoraPulse &pulse, const QString &view)
    {
        auto *box = new QWidget(m_body);
        box->setObjectName(QStringLiteral("pulseStatusBox"));
        box->setAttribute(Qt::WA_StyledBackground);
        // The style sheet is made from the object name, so the name has to be set before this
        // line.
        box->setStyleSheet(ChatSheetStyle::raisedBoxSheet(box->objectName()));
        auto *row = new QHBoxLayout(box);
        auto *icon = new QLabel(box);
        icon->setTextFormat(Qt::PlainText);
        const QString glyph = view == QLatin1String("matched")    ? QStringLiteral("graphic_eq")
                              : view == QLatin1String("incoming") ? QStringLiteral("notifications_active")
                                                                  : QStringLiteral("schedule");
        icon->setPixmap(materialIcon(glyph, 26, QColor::fromRgba(VelmoraPalette::kAccent)).pixmap(26, 26));
        row->addWidget(icon);
        auto *lines = new QVBoxLayout;
        QString line;
        if (view == QLatin1String("matched"))
            line = text(QStringLiteral("bothReadyCountdown"), {{QStringLiteral("seconds"), QString::number(m_service->countdownSeconds())}});
        else if (view == QLatin1String("incoming"))
            line = text(QStringLiteral("awaitsDecision"), {{QStringLiteral("user"), m_peer}});
        else
            line = text(QStringLiteral("waitingForReady"), {{QStringLiteral("user"), m_peer}});
        // Kept in a member so that rebuild can update the countdown without a new view.
        m_statusText = new QLabel(line, box);
        m_statusText->setTextFormat(Qt::PlainText);
        m_statusText->setObjectName(QStringLiteral("pulseStatusText"));
        m_statusText->setStyleSheet(colour(VelmoraPalette::kOnSurface) + ChatSheetStyle::boldSuffix());
        auto *kind = new QLabel(text(pulse.video ? QStringLiteral("videoCall") : QStringLiteral("audioCall")), box);
        kind->setTextFormat(Qt::PlainText);
        kind->setStyleSheet(colour(VelmoraPalette::kSecondaryText));
        lines->addWidget(m_statusText);
        lines->addWidget(kind);
        row->addLayout(lines, 1);
        column->addWidget(box);
        // Makes a click handler that closes the sheet with just an action. The handler keeps the
        // bare pointer until the click, so the argument must outlive it; the string literals
        // passed below last as long as the program.
        const auto closeWith = [this](const char *action) {
            return [this, action] { m_close(QVariantMap{{QStringLiteral("action"), QString::fromLatin1(action)}}); };
        };
        if (view == QLatin1String("incoming")) {
            auto *buttons = new QHBoxLayout;
            auto *notNow = pillButton(QStringLiteral("pulseNotNow"), QStringLiteral("close"), text(QStringLiteral("notNow")), false, m_body);
            auto *ready = pillButton(QStringLiteral("pulseImReady"), QStringLiteral("check"), text(QStringLiteral("imReady")), true, m_body);
            connect(notNow, &QPushButton::clicked, this, closeWith("decline"));
            connect(ready, &QPushButton::clicked, this, closeWith("accept"));
            buttons->addWidget(notNow, 1);
            buttons->addWidget(ready, 1);
            column->addLayout(buttons);
        } else {
            // Waiting and matched share this branch, so a pulse can still be cancelled while the
            // countdown runs.
            auto *cancel = pillButton(QStringLiteral("pulseCancel"), QStringLiteral("close"), text(QStringLiteral("cancelPulse")), false, m_body);
            connect(cancel, &QPushButton::clicked, this, closeWith("cancel"));
            column->addWidget(cancel);
        }
    }

    // Becomes null when the service is destroyed, which rebuild checks before each use.
    QPointer<PulseService> m_service;
    QString m_peer;
    Texts m_texts;
    CloseWith m_close;
    bool m_video = false;
    int m_minutes = kDefaultWindow;
    // The name of the view in m_body, compared by rebuild to tell a mere countdown tick from a
    // change of view.
    QString m_view;
    QWidget *m_body = nullptr;
    QLabel *m_statusText = nullptr;
};

}  // namespace

// The sheet is created later, when `build` is called, so the closure holds its own copies of the
// peer and the texts and only a guarded pointer to the service, which it does not keep alive.
SheetRequest pulseSheet(PulseService &service, const QString &peer, int screenWidth, Texts texts)
{
    SheetRequest request;
    request.name = kSheetName;
    // The comparison is strict: a screen exactly kFullWidthBelow wide still gets 0.
    request.maxWidth = screenWidth > kFullWidthBelow ? kSheetWidth : 0;
    QPointer<PulseService> guard(&service);
    request.build = [guard, peer, texts](QWidget *parent, const CloseWith &close) -> QWidget * {
        // The service may be gone by the time the sheet is built; the caller still gets a widget,
        // but an empty one.
        if (!guard)
            return new QWidget(parent);
        return new PulseSheet(*guard, peer, texts, close, parent);
    };
    return request;
}

}  // namespace quelto::chat_pulse
