/*
 * Shows a one-to-one call as plain texts, buttons and two video views, and passes button clicks on
 * to the call service. The page holds no call state of its own: each change signal leads to
 * render(), which reads everything afresh from the service. Texts and buttons sit in a layout,
 * while the video views lie outside it and are placed by hand in placeViews(). The service is held
 * by reference and must outlive the page.
 */
#include "ui/call_stand_in_page.h"

#include "services/calls/call_service.h"
#include "theme/velmora_palette.h"
#include "widgets/video_renderer_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelto {

CallStandInPage::CallStandInPage(CallService &calls, QWidget *parent)
    : QWidget(parent), m_calls(calls), m_peer(new QLabel(this)), m_status(new QLabel(this)),
      m_accept(new QPushButton(QStringLiteral("Принять"), this)),
      m_decline(new QPushButton(QStringLiteral("Отклонить"), this)),
      m_hangUp(new QPushButton(QStringLiteral("Завершить"), this)),
      m_remoteView(new VideoRendererView(&calls.remoteRenderer(), this)),
      m_localView(new VideoRendererView(&calls.localRenderer(), this))
{
    setObjectName(QStringLiteral("callPage"));
    // A plain child widget does not paint its palette's background by itself; without this, what
    // lies behind would show through.
    setAutoFillBackground(true);
    m_peer->setObjectName(QStringLiteral("callPeer"));
    m_status->setObjectName(QStringLiteral("callStatus"));
    m_accept->setObjectName(QStringLiteral("callAccept"));
    m_decline->setObjectName(QStringLiteral("callDecline"));
    m_hangUp->setObjectName(QStringLiteral("callHangUp"));
    m_remoteView->setObjectName(QStringLiteral("callRemoteVideo"));
    m_localView->setObjectName(QStringLiteral("callLocalVideo"));
    m_localView->setMirrored(true);
    // The peer's picture lies under the texts and buttons; the preview above it.
    m_remoteView->lower();
    QFont big = m_peer->font();
    // A 10 point default becomes 18 points.
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    m_peer->setFont(big);
    m_peer->setAlignment(Qt::AlignCenter);
    m_status->setAlignment(Qt::AlignCenter);
    m_accept->setStyleSheet(QStringLiteral("background: %1; color: %2; padding: 8px 18px; border-radius: 18px;")
                                .arg(VelmoraPalette::css(VelmoraPalette::kOnline), VelmoraPalette::css(VelmoraPalette::kCallBackground)));
    const QString red = QStringLiteral("background: %1; color: %2; padding: 8px 18px; border-radius: 18px;")
                            .arg(VelmoraPalette::css(VelmoraPalette::kError), VelmoraPalette::css(VelmoraPalette::kOnError));
    m_decline->setStyleSheet(red);
    m_hangUp->setStyleSheet(red);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(m_decline);
    buttons->addWidget(m_accept);
    buttons->addWidget(m_hangUp);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    // Stretches of 2 above and 3 below put the texts a little above the middle of the free space.
    layout->addStretch(2);
    layout->addWidget(m_peer);
    layout->addWidget(m_status);
    layout->addStretch(3);
    layout->addLayout(buttons);
    layout->addSpacing(32);

    // QCoro tasks start when called, and dropping the returned object does not cancel them, so the
    // handlers need not wait. The buttons change only when the service reports its new state.
    connect(m_accept, &QPushButton::clicked, this, [this] { [[maybe_unused]] QCoro::Task<void> t = m_calls.acceptIncoming(); });
    connect(m_decline, &QPushButton::clicked, this, [this] { [[maybe_unused]] QCoro::Task<void> t = m_calls.declineIncoming(); });
    connect(m_hangUp, &QPushButton::clicked, this, [this] { [[maybe_unused]] QCoro::Task<void> t = m_calls.hangUp(); });
    connect(&m_calls, &CallService::changed, this, &CallStandInPage::render);
    // The signal reports later changes only, so the present state has to be drawn once here.
    render();
    placeViews();
}

// Accept and decline appear only while an incoming call rings; in every other phase the single
// hang-up button takes their place. An unknown peer gives an empty line, and both video views
// follow the call's kind.
void CallStandInPage::render()
{
    m_peer->setText(m_calls.peer().value_or(QString()));
    m_status->setText(m_calls.statusText());
    const bool ringing = m_calls.phase() == CallPhase::incoming;
    m_accept->setVisible(ringing);
    m_decline->setVisible(ringing);
    m_hangUp->setVisible(!ringing);
    m_remoteView->setVisible(m_calls.isVideo());
    m_localView->setVisible(m_calls.isVideo());
    // Raising the preview on each pass keeps it above its siblings, the peer's picture included.
    m_localView->raise();
}

void CallStandInPage::resizeEvent(QResizeEvent *event)
{
    // The layout does not know the video views, so they must be placed again at every new size.
    QWidget::resizeEvent(event);
    placeViews();
}

void CallStandInPage::placeViews()
{
    m_remoteView->setGeometry(rect());
    // A 16:9 preview a quarter of the page wide, 16 px from the top right corner.
    const int width = std::max(96, this->width() / 4);
    const int height = width * 9 / 16;
    // On a page 1280 px wide the preview is 320 by 180 with its left edge at 944. Below 384 px a
    // quarter would be under 96, so it stays at 96 by 54.
    m_localView->setGeometry(this->width() - width - 16, 16, width, height);
}

}  // namespace quelto
