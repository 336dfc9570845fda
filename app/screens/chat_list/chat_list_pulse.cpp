/*
 * Words pulse call requests in Russian and builds the sheet that lists them as cards. The text
 * functions work from their arguments alone; requestsSheet() packs a builder that creates the
 * sheet once it is given a parent and a close callback. The sheet keeps no list of its own: it
 * reads the service's pulses and makes one card for each, the card buttons call back into the
 * service, and the service's changed signal leads to a rebuild from scratch. The result leaves
 * through the close callback, as the tapped peer or an empty value.
 */
#include "screens/chat_list/chat_list_pulse.h"

#include "theme/chat_list_style.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"
#include "ui/avatar_widget.h"
#include "ui/dialog_kit.h"
#include "widgets/pill_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace quelto::chat_list_pulse {

// Zero and negative counts give an empty string, and anything above nine is capped: 9 gives "9",
// 10 gives "9+".
QString countText(int count)
{
    if (count <= 0)
        return {};
    return count > 9 ? QStringLiteral("9+") : QString::number(count);
}

// Lower case, to stand inside a sentence; the cards spell the same two kinds with a capital
// themselves.
QString kindText(bool video)
{
    return video ? QStringLiteral("видеозвонок") : QStringLiteral("аудиозвонок");
}

QString dockStatus(VelmoraPulsePhase phase, int countdownSeconds, int remainingMinutes)
{
    // Only the matched phase reads countdownSeconds; the others show minutes, and any phase
    // without a case of its own reads as waiting for readiness.
    switch (phase) {
    case VelmoraPulsePhase::matched:
        return QStringLiteral("Оба готовы · звонок через ") + QString::number(countdownSeconds) + QStringLiteral(" сек.");
    case VelmoraPulsePhase::incoming:
        return QStringLiteral("Входящий · осталось ") + QString::number(remainingMinutes) + QStringLiteral(" мин.");
    default:
        return QStringLiteral("Ждём готовность · осталось ") + QString::number(remainingMinutes) + QStringLiteral(" мин.");
    }
}

// Unread requests take the place of the total: total 3 with unread 0 ends in "запросов: 3", while
// total 3 with unread 2 ends in "новых: 2".
QString dockSummary(const QString &status, int total, int unread)
{
    if (unread <= 0)
        return status + QStringLiteral(" · запросов: ") + QString::number(total);
    return status + QStringLiteral(" · новых: ") + QString::number(unread);
}

// The order of the tests matters: matched wins for both sides, then a pending request addressed to
// `me`, then accepted. A pending request that `me` sent passes all three and gets the outgoing
// text.
QString cardState(const VelmoraPulse &pulse, const QString &me, int remainingMinutes)
{
    if (pulse.state == QLatin1String("matched"))
        return QStringLiteral("Оба готовы · соединяем");
    if (pulse.to == me && pulse.state == QLatin1String("pending"))
        return QStringLiteral("Входящий запрос · ещё ") + QString::number(remainingMinutes) + QStringLiteral(" мин.");
    if (pulse.state == QLatin1String("accepted"))
        return QStringLiteral("Готовность подтверждена");
    return QStringLiteral("Исходящий запрос · ещё ") + QString::number(remainingMinutes) + QStringLiteral(" мин.");
}

namespace {

// A tap on this widget (the card's text) reports the peer.
class TapArea : public QWidget {
public:
    TapArea(std::function<void()> tapped, QWidget *parent) : QWidget(parent), m_tapped(std::move(tapped))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release must still lie inside the widget, so dragging off before letting go cancels
        // the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_tapped)
            m_tapped();
    }

private:
    std::function<void()> m_tapped;
};

// Lives on a service it does not own, and reports its end through m_close: an empty value from the
// close button, the peer's name from a tap on a card.
class RequestsSheet : public QWidget {
public:
    RequestsSheet(PulseService &service, QString me, CloseWith close, QWidget *parent)
        : QWidget(parent), m_service(&service), m_me(std::move(me)), m_close(std::move(close))
    {
        setObjectName(QStringLiteral("pulseRequestsSheet"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(20, 4, 20, 20);
        column->setSpacing(12);
        auto *header = new QHBoxLayout;
        auto *bolt = new QLabel(this);
        bolt->setTextFormat(Qt::PlainText);
        bolt->setPixmap(materialIcon(QStringLiteral("bolt"), 24, QColor::fromRgba(VelmoraPalette::kAccent)).pixmap(24, 24));
        header->addWidget(bolt);
        m_title = new QLabel(this);
        m_title->setTextFormat(Qt::PlainText);
        m_title->setObjectName(QStringLiteral("pulseRequestsTitle"));
        QFont titleFont = m_title->font();
        titleFont.setPointSize(15);
        titleFont.setWeight(QFont::Bold);
        m_title->setFont(titleFont);
        m_title->setStyleSheet(KitStyle::textColour(VelmoraPalette::kOnSurface));
        header->addWidget(m_title, 1);
        auto *closeButton = new QToolButton(this);
        closeButton->setObjectName(QStringLiteral("pulseRequestsClose"));
        closeButton->setToolTip(QStringLiteral("Закрыть"));
        closeButton->setAutoRaise(true);
        closeButton->setIcon(materialIcon(QStringLiteral("close"), 20, QColor::fromRgba(VelmoraPalette::kOnSurface)));
        connect(closeButton, &QToolButton::clicked, this, [this] { m_close(QVariant()); });
        header->addWidget(closeButton);
        column->addLayout(header);
        // The cards have a layout of their own, so that a rebuild can clear them and leave the
        // header and the stretch alone.
        m_cards = new QVBoxLayout;
        m_cards->setSpacing(8);
        column->addLayout(m_cards);
        column->addStretch(1);
        // Many changes in one turn (a burst of frames) lay the cards out once.
        connect(&service, &PulseService::changed, this, [this] {
            // Of three changes in one turn, the first finds false, sets the flag and starts the
            // timer; the other two find true and return, so one rebuild follows.
            if (std::exchange(m_rebuildScheduled, true))
                return;
            // Waiting for the event loop also keeps the cards from being cleared while the click
            // of one of their buttons is still being handled, should the service report its change
            // from within that call. With the sheet as context, the timer does nothing once the
            // sheet is gone.
            QTimer::singleShot(0, this, [this] {
                if (m_rebuildScheduled)
                    rebuild();
            });
        });
        // Has to come last: rebuild() writes to m_title and m_cards.
        rebuild();
    }

private:
    void rebuild()
    {
        // Cleared before the work, so that a change reported during the rebuild schedules another
        // one.
        m_rebuildScheduled = false;
        if (!m_service)
            return;
        const QList<VelmoraPulse> pulses = m_service->pulses();
        m_title->setText(QStringLiteral("Запросы QUELTO PULSE · ") + QString::number(pulses.size()));
        // Done before the check for an empty list, since the label for "no requests" sits in this
        // layout too and must go when requests arrive.
        dialog_kit::clearLayout(m_cards);
        if (pulses.isEmpty()) {
            auto *empty = new QLabel(QStringLiteral("Активных запросов пока нет"), this);
            empty->setTextFormat(Qt::PlainText);
            empty->setObjectName(QStringLiteral("pulseRequestsEmpty"));
            empty->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText));
            m_cards->addWidget(empty);
            return;
        }
        for (const VelmoraPulse &pulse : pulses)
            m_cards->addWidget(card(pulse));
    }

    QWidget *card(const VelmoraPulse &pulse)
    {
        const QString peer = pulse.peerFor(m_me);
        auto *card = new QWidget(this);
        card->setObjectName(QStringLiteral("pulseCard_") + pulse.id);
        // Lets the style sheet's background be painted on a bare QWidget.
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet(ChatListStyle::pulseCard(pulse.id));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 10, 12, 10);
        // The tap handler does not keep the sheet alive, so it checks that the sheet still exists
        // before closing it.
        QPointer<RequestsSheet> self(this);
        auto *text = new TapArea([self, peer] {
            if (self)
                self->m_close(peer);
        }, card);
        text->setObjectName(QStringLiteral("pulseCardText"));
        auto *textRow = new QHBoxLayout(text);
        textRow->setContentsMargins(0, 0, 0, 0);
        auto *avatar = new AvatarWidget(text, 48);
        avatar->setName(peer);
        textRow->addWidget(avatar);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(2);
        auto *name = new QLabel(peer, text);
        name->setTextFormat(Qt::PlainText);
        QFont nameFont = name->font();
        nameFont.setWeight(QFont::DemiBold);
        name->setFont(nameFont);
        name->setStyleSheet(KitStyle::textColour(VelmoraPalette::kOnSurface));
        // m_service needs no check here, because rebuild() returns before making cards when the
        // service is gone. The minutes are read once, as the card is built.
        auto *state = new QLabel(cardState(pulse, m_me, m_service->remainingMinutes(pulse)), text);
        state->setTextFormat(Qt::PlainText);
        state->setObjectName(QStringLiteral("pulseCardState"));
        state->setStyleSheet(KitStyle::textColour(VelmoraPalette::kAccent));
        auto *kind = new QLabel(pulse.video ? QStringLiteral("Видеозвонок") : QStringLiteral("Аудиозвонок"), text);
        kind->setTextFormat(Qt::PlainText);
        kind->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText));
        lines->addWidget(name);
        lines->addWidget(state);
        lines->addWidget(kind);
        textRow->addLayout(lines, 1);
        row->addWidget(text, 1);

        // The handlers hold copies of the guarded pointer and the id, because `pulse` belongs to a
        // list that is local to rebuild() and is gone by the time a button is clicked.
        QPointer<PulseService> service = m_service;
        const QString id = pulse.id;
        // A pending request to this user can be declined or accepted. Every other one can be
        // cancelled, unless it is matched: then the card has no buttons.
        if (pulse.to == m_me && pulse.state == QLatin1String("pending")) {
            auto *notNow = pillButton(QStringLiteral("pulseCardDecline"), QStringLiteral("close"), QStringLiteral("Не сейчас"), false, card);
            auto *ready = pillButton(QStringLiteral("pulseCardAccept"), QStringLiteral("check"), QStringLiteral("Я готов"), true, card);
            connect(notNow, &QPushButton::clicked, card, [service, id] { if (service) service->declinePulse(id); });
            connect(ready, &QPushButton::clicked, card, [service, id] { if (service) service->acceptPulse(id); });
            row->addWidget(notNow);
            row->addWidget(ready);
        } else if (pulse.state != QLatin1String("matched")) {
            auto *cancel = new QToolButton(card);
            cancel->setObjectName(QStringLiteral("pulseCardCancel"));
            cancel->setToolTip(QStringLiteral("Отменить"));
            cancel->setAutoRaise(true);
            cancel->setIcon(materialIcon(QStringLiteral("close"), 20, QColor::fromRgba(VelmoraPalette::kOnSurface)));
            connect(cancel, &QToolButton::clicked, card, [service, id] { if (service) service->cancelPulse(id); });
            row->addWidget(cancel);
        }
        return card;
    }

    // Becomes null when the service is destroyed; the sheet then keeps the cards it last showed.
    QPointer<PulseService> m_service;
    QString m_me;
    CloseWith m_close;
    QLabel *m_title = nullptr;
    QVBoxLayout *m_cards = nullptr;
    // True from the first change until the rebuild it asked for begins.
    bool m_rebuildScheduled = false;
};

}  // namespace

SheetRequest requestsSheet(PulseService &service, const QString &me)
{
    SheetRequest request;
    request.name = kRequestsSheet;
    request.maxHeightFraction = kRequestsSheetHeight;
    QPointer<PulseService> guard(&service);
    // Captures the guarded pointer rather than the reference, since the service may be gone by the
    // time the sheet is built.
    request.build = [guard, me](QWidget *parent, const CloseWith &close) -> QWidget * {
        // A blank widget rather than null, so that the caller has something to show.
        if (!guard)
            return new QWidget(parent);
        return new RequestsSheet(*guard, me, close, parent);
    };
    return request;
}

}  // namespace quelto::chat_list_pulse
