/*
 * Shows a playing video between a title bar and a control bar, painting the frames itself instead
 * of using a child widget for them. Buttons, slider, mouse and keys act on the shared session's
 * player; the player's signals lead back to sync(), which brings the icon, the play mark and the
 * slider in line with it, or straight to a repaint for a new frame. The m_seeking flag decides
 * which way the slider works: held down it moves the player, otherwise it follows the player.
 */
#include "screens/chat/private_video_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/media/video_player.h"
#include "screens/chat/media_view_button.h"
#include "screens/conversation/animated_values.h"
#include "screens/conversation/inline_video_row.h"
#include "screens/conversation/inline_video_state.h"
#include "theme/chat_sheet_style.h"
#include "theme/shade_style.h"
#include "theme/velmora_palette.h"
#include "theme/video_style.h"
#include "widgets/video_renderer_view.h"
#include "widgets/plain_text.h"

namespace quelto {

namespace {

// Fixes the icon colour, so that all buttons of the page match the icons sync() sets later.
QToolButton *iconButton(QWidget *parent, ChatIcon icon, const QString &tip, const QString &name)
{
    return mediaViewButton(parent, icon, tip, name, QColor(VideoStyle::kControl));
}

}  // namespace

PrivateVideoPage::PrivateVideoPage(std::shared_ptr<VideoSession> session, QString title, std::function<void()> onDownload,
                                   const QString &downloadLabel, QWidget *parent)
    : QWidget(parent), m_session(std::move(session)), m_onDownload(std::move(onDownload))
{
    setObjectName(QStringLiteral("private-video-page"));
    // Without a focus policy the page could not take the focus by click or Tab, and Escape and
    // Space would not reach keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent() fills the whole page itself, so no palette background is needed below it.
    setAutoFillBackground(false);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_titleBar = new QWidget(this);
    m_titleBar->setFixedHeight(ChatSheetStyle::kVideoBarHeight);
    auto *bar = new QHBoxLayout(m_titleBar);
    bar->setContentsMargins(ChatSheetStyle::kVideoTitleBarPadding);
    m_back = iconButton(m_titleBar, ChatIcon::back, QStringLiteral("Назад"), QStringLiteral("video-page-back"));
    m_title = new QLabel(m_titleBar);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(ChatSheetStyle::videoTitleSheet());
    // A plain label asks for the width of its whole text, so a long title would force the page
    // wide. It is cut at 600 pixels and the tool tip keeps the full title.
    m_title->setText(m_title->fontMetrics().elidedText(title, Qt::ElideRight, 600));
    m_title->setToolTip(plainToolTip(title));
    m_download = iconButton(m_titleBar, ChatIcon::download, downloadLabel, QStringLiteral("video-page-download"));
    bar->addWidget(m_back);
    bar->addWidget(m_title, 1);
    bar->addWidget(m_download);
    column->addWidget(m_titleBar);
    // The middle of the layout stays empty: videoRect() computes that area from the heights of the
    // two bars.
    column->addStretch(1);

    m_controls = new QWidget(this);
    m_controls->setFixedHeight(ChatSheetStyle::kVideoBarHeight);
    auto *row = new QHBoxLayout(m_controls);
    row->setContentsMargins(ChatSheetStyle::kVideoControlsPadding);
    m_play = iconButton(m_controls, ChatIcon::play, QString(), QStringLiteral("video-page-play"));
    m_progress = new QSlider(Qt::Horizontal, m_controls);
    m_progress->setObjectName(QStringLiteral("video-page-progress"));
    // The slider counts thousandths of the duration, so its range need not change with the video.
    m_progress->setRange(0, 1000);
    row->addWidget(m_play);
    row->addWidget(m_progress, 1);
    column->addWidget(m_controls);

    connect(m_back, &QToolButton::clicked, this, &PrivateVideoPage::closeRequested);
    connect(m_download, &QToolButton::clicked, this, [this] {
        // The callback may be empty; the button then does nothing.
        if (m_onDownload)
            m_onDownload();
    });
    connect(m_play, &QToolButton::clicked, this, &PrivateVideoPage::toggle);
    connect(m_progress, &QSlider::sliderPressed, this, [this] { m_seeking = true; });
    connect(m_progress, &QSlider::sliderReleased, this, [this] { m_seeking = false; });
    // With a duration of 20000, the value 250 seeks to 20000 * 250 / 1000 = 5000. A duration of 0,
    // when there is nothing to seek in, is left out.
    connect(m_progress, &QSlider::valueChanged, this, [this](int value) {
        VideoPlayer &player = m_session->player();
        if (m_seeking && player.duration() > 0)
            player.seek(player.duration() * value / 1000);
    });
    // Listening ends with the page (the connections go with it); the session stays with the row.
    VideoPlayer *player = &m_session->player();
    connect(player, &VideoPlayer::changed, this, &PrivateVideoPage::sync);
    connect(player, &VideoPlayer::finished, this, &PrivateVideoPage::sync);
    connect(player, &VideoPlayer::frameChanged, this, qOverload<>(&QWidget::update));
    m_mark = new AnimatedValues(kPlayMarkFade, QEasingCurve::Linear, this);
    connect(m_mark, &AnimatedValues::changed, this, qOverload<>(&QWidget::update));
    // Has to come last, because sync() uses the slider and m_mark. It also corrects the initial
    // play icon when the session handed over is already playing.
    sync();
}

void PrivateVideoPage::toggle()
{
    m_session->toggle();
    sync();
}

// Safe to call repeatedly: everything is derived anew from the player and nothing is counted or
// accumulated.
void PrivateVideoPage::sync()
{
    const VideoPlayer &player = m_session->player();
    m_play->setIcon(chatIcon(player.isPlaying() ? ChatIcon::pause : ChatIcon::play, QColor(VideoStyle::kControl),
                             ChatSheetStyle::kMediaIconSize));
    // Only the target is set; the mark fades towards it, and each step of the fade repaints the
    // page.
    m_mark->setTarget(player.isPlaying() ? 0.0 : 1.0);
    // While the user holds the handle, playback must not pull it away. Otherwise position 5000 of
    // 20000 gives 250, and an unknown duration gives 0 instead of a division by zero. The blocker
    // keeps this update from coming back as valueChanged.
    if (!m_seeking) {
        const QSignalBlocker block(m_progress);
        m_progress->setValue(player.duration() > 0 ? int(player.position() * 1000 / player.duration()) : 0);
    }
    update();
}

// Finds the largest centred rectangle of the session's aspect ratio (width over height). In an
// area of 1600 x 800, a ratio of 0.5 first gives 1600 x 3200, which is too tall, so the height
// decides and the result is 400 x 800.
QRect PrivateVideoPage::videoRect() const
{
    // In a page lower than its two bars together the height would turn negative; it stops at 0.
    const QRect area(0, m_titleBar->height(), width(), std::max(0, height() - m_titleBar->height() - m_controls->height()));
    const double ratio = m_session->aspectRatio();
    QSize size(area.width(), int(area.width() / ratio));
    if (size.height() > area.height())
        size = QSize(int(area.height() * ratio), area.height());
    return QRect(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(), size.height());
}

void PrivateVideoPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(VideoStyle::kGround));
    const QRect video = videoRect();
    const VideoFrame raw = m_session->player().currentFrame();
    const QImage frame = imageOfFrame(raw);
    // Without a decoded frame only the ground and, if visible, the play mark are painted.
    if (!frame.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(inline_video::fittedRect(frame.size(), video), frame);
    }
    // Painted until the fade has fully ended, not just while paused. It comes last because the
    // opacity stays set on the painter and would dim whatever followed.
    if (const double opacity = m_mark->value(); opacity > 0.0) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(std::min(1.0, opacity));
        const QRectF mark(video.center().x() - kPlayMark / 2.0, video.center().y() - kPlayMark / 2.0, kPlayMark, kPlayMark);
        p.setPen(Qt::NoPen);
        p.setBrush(ShadeStyle::colour(VideoStyle::kPlayDisc));
        p.drawEllipse(mark);
        // The inset of 10 on each side leaves an icon of 48 within the disc of 68.
        paintChatIcon(p, ChatIcon::play, mark.adjusted(10, 10, -10, -10), QColor(VideoStyle::kControl));
    }
}

// Only a left click on the picture toggles; the black bars beside it do not. Every press is
// accepted, so none travels on to a parent widget.
void PrivateVideoPage::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && videoRect().contains(event->position().toPoint()))
        toggle();
    event->accept();
}

void PrivateVideoPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT closeRequested();
        return;
    }
    if (event->key() == Qt::Key_Space) {
        toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quelto
