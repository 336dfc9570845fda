/*
 * Builds the bar above a conversation and keeps it in step with the peer's state. Each button
 * click is passed on as a signal, so the owner decides what happens. Presence arrives through
 * setStatus and trust through setTrusted; each stores its part and hands the avatar the full set,
 * reading the other part from the members. The same typing and online flags colour the status line
 * and its dot and, through bottomLineLevel, choose the line that paintEvent draws along the lower
 * edge.
 */
#include "screens/chat/chat_header.h"

#include "theme/chat_sheet_style.h"
#include "widgets/elided_text.h"

#include <QHBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "screens/conversation/chat_icons.h"
#include "screens/conversation/header_bar_button.h"
#include "theme/icon_font.h"
#include "services/language/app_language.h"
#include "theme/chat_style.h"
#include "screens/chat/chat_header_avatar.h"
#include "widgets/plain_text.h"

namespace quelto {

namespace {

// The icon is drawn in the accent colour at 22 px; the pulse button later gets another icon from
// setPulseActive.
QToolButton *headerButton(QWidget *parent, ChatIcon icon, const QString &tip, const QString &name)
{
    return headerBarButton(parent, chatIcon(icon, QColor(VelmoraPalette::kAccent), 22), tip, name);
}

// The 6 px dot of the status line; gold-glowing while the peer types.
class StatusDot : public QWidget {
public:
    // paintEvent works with fixed coordinates around (6, 6), and its glow spans 1 to 11 px on both
    // axes, so a smaller size constant would cut the glow off.
    explicit StatusDot(QWidget *parent) : QWidget(parent) { setFixedSize(ChatSheetStyle::kStatusDotSize, ChatSheetStyle::kStatusDotSize); }
    void set(const QColor &color, bool glow)
    {
        m_color = color;
        m_glow = glow;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The glow goes down first so that the solid dot stays on top of it.
        if (m_glow) {
            QColor glow(VelmoraPalette::kAccent);
            glow.setAlphaF(0.35f);
            p.setBrush(glow);
            p.drawEllipse(QPointF(6, 6), 5, 5);
        }
        p.setBrush(m_color);
        p.drawEllipse(QPointF(6, 6), 3, 3);
    }

private:
    QColor m_color = QColor(VelmoraPalette::kMutedText);
    bool m_glow = false;
};

}  // namespace

// The child pointers without a default are unset until they are assigned here, so a setter may be
// called only after the children it touches exist. That is why setPulseActive follows the pulse
// button and setStatus comes last.
ChatHeader::ChatHeader(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-header"));
    setFixedHeight(ChatStyle::kHeaderHeight);
    auto &language = AppLanguageService::instance();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(ChatSheetStyle::kHeaderPadding);
    row->setSpacing(ChatSheetStyle::kHeaderSpacing);
    m_back = headerButton(this, ChatIcon::back, QString(), QStringLiteral("chat-back"));
    m_back->setVisible(false);
    connect(m_back, &QToolButton::clicked, this, &ChatHeader::backRequested);
    row->addWidget(m_back);
    m_avatar = new ChatHeaderAvatar(this);
    connect(m_avatar, &ChatHeaderAvatar::hoverChanged, this, &ChatHeader::avatarHoverChanged);
    row->addWidget(m_avatar);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(ChatSheetStyle::kHeaderTitlesSpacing);
    titles->setContentsMargins(ChatSheetStyle::kHeaderTitlesPadding);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(ChatSheetStyle::kHeaderNameSpacing);
    m_name = new QLabel(this);
    // The name comes from the peer, so markup in it must show as typed characters instead of being
    // interpreted.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setObjectName(QStringLiteral("chat-peer-name"));
    QFont nameFont = ChatStyle::emojiFont(font(), ChatSheetStyle::kHeaderNamePixels);
    nameFont.setWeight(QFont::DemiBold);
    m_name->setFont(nameFont);
    m_name->setStyleSheet(ChatSheetStyle::textSheet(VelmoraPalette::kOnSurface));
    // A non-zero minimum replaces the label's own minimum hint, which is as wide as the text, so a
    // long name does not force the whole header wider.
    m_name->setMinimumWidth(ChatSheetStyle::kHeaderNameMinWidth);
    nameRow->addWidget(m_name);
    m_verified = new QLabel(this);
    m_verified->setTextFormat(Qt::PlainText);
    m_verified->setObjectName(QStringLiteral("chat-verified"));
    m_verified->setPixmap(chatIcon(ChatIcon::verified, QColor(VelmoraPalette::kAccent), 16).pixmap(16, 16));
    m_verified->setVisible(false);
    nameRow->addWidget(m_verified);
    nameRow->addStretch();
    titles->addLayout(nameRow);
    // The presence line slides inside a box of its own height: a new text fades in while it rises
    // from 18 % of that height below.
    m_statusBox = new QWidget(this);
    // The line has no layout in the box, because a layout would undo the offset of the slide.
    // placeStatusLine alone sets its geometry.
    m_statusLine = new QWidget(m_statusBox);
    auto *statusRow = new QHBoxLayout(m_statusLine);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(ChatSheetStyle::kHeaderStatusSpacing);
    m_dot = new StatusDot(m_statusLine);
    statusRow->addWidget(m_dot);
    m_status = new QLabel(m_statusLine);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setObjectName(QStringLiteral("chat-status-line"));
    m_status->setFont(ChatStyle::emojiFont(font(), ChatSheetStyle::kHeaderStatusPixels));
    statusRow->addWidget(m_status, 1);
    // With no layout in it the box has no height of its own, so it takes the line's height once,
    // after the font is set.
    m_statusBox->setFixedHeight(m_statusLine->sizeHint().height());
    // placeStatusLine casts this effect to QGraphicsOpacityEffect without a check, so the line
    // must keep an effect of this type. The widget owns it.
    m_statusLine->setGraphicsEffect(new QGraphicsOpacityEffect(m_statusLine));
    m_statusSlide = new QVariantAnimation(this);
    m_statusSlide->setDuration(220);
    m_statusSlide->setEasingCurve(QEasingCurve::OutCubic);
    m_statusSlide->setStartValue(0.0);
    m_statusSlide->setEndValue(1.0);
    connect(m_statusSlide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { placeStatusLine(v.toDouble()); });
    // The filter reports the box's resizes, which the line would otherwise not follow.
    m_statusBox->installEventFilter(this);
    titles->addWidget(m_statusBox);
    row->addLayout(titles, 1);

    m_audio = headerButton(this, ChatIcon::phone, language.text(QStringLiteral("audioCall")), QStringLiteral("chat-audio-call"));
    m_video = headerButton(this, ChatIcon::videoCamera, language.text(QStringLiteral("videoCall")), QStringLiteral("chat-video-call"));
    m_more = headerButton(this, ChatIcon::more, language.text(QStringLiteral("more")), QStringLiteral("chat-more"));
    // Created after the other call buttons but added to the row before them: on screen the order
    // is pulse, audio, video, more. The phone icon is replaced at once by the call below.
    m_pulse = headerButton(this, ChatIcon::phone, language.text(QStringLiteral("pulseTooltip")), QStringLiteral("chat-pulse"));
    setPulseActive(false);
    connect(m_pulse, &QToolButton::clicked, this, &ChatHeader::pulseRequested);
    row->addWidget(m_pulse);
    connect(m_audio, &QToolButton::clicked, this, &ChatHeader::audioCallRequested);
    connect(m_video, &QToolButton::clicked, this, &ChatHeader::videoCallRequested);
    connect(m_more, &QToolButton::clicked, this, &ChatHeader::moreRequested);
    row->addWidget(m_audio);
    row->addWidget(m_video);
    row->addWidget(m_more);
    row->addSpacing(ChatSheetStyle::kHeaderTrailingSpace);
    // The empty text equals the initial m_statusText, so this sets the offline colours without
    // starting the slide. The box's first resize then puts the line at rest with full opacity.
    setStatus(false, false, QString());
}

void ChatHeader::setShowBack(bool show) { m_back->setVisible(show); }

void ChatHeader::setPulseActive(bool active)
{
    // Told on every change of the pulses (a burst of them included): the icon and its style are
    // made again only when the state shown changes.
    if (m_pulseDrawn && active == m_pulseActive)
        return;
    // m_pulseActive starts as false, so without this flag the constructor's setPulseActive(false)
    // would return early and leave the phone icon in place.
    m_pulseDrawn = true;
    m_pulseActive = active;
    const QRgb tone = active ? VelmoraPalette::kAccent : VelmoraPalette::kSecondaryText;
    m_pulse->setIcon(materialIcon(QStringLiteral("bolt"), 22, QColor::fromRgba(tone)));
    m_pulse->setStyleSheet(ChatSheetStyle::pulseButtonSheet(active));
}

void ChatHeader::setPeer(const QString &name)
{
    // A name longer than a header can show is cut before it is laid out.
    const QString shown = previewPrefix(name, kShownNameLength);
    // The label's own text is the record of what is shown, so a repeated name causes no new
    // layout. The avatar is told each time and makes its own comparison.
    if (m_name->text() != shown) {
        m_name->setText(shown);
        m_name->setToolTip(plainToolTip(shown));
    }
    m_avatar->setName(shown);
}

void ChatHeader::setAvatarText(const QString &base64) { m_avatar->setAvatarText(base64); }

// Maps progress 0 to 1 onto position and opacity together. In a box 20 px high, progress 0 gives
// an offset of int(3.6) = 3 px and an invisible line, 0.5 gives 1 px at half opacity, and 1 gives
// the resting place.
void ChatHeader::placeStatusLine(double progress)
{
    const int offset = int((1.0 - progress) * 0.18 * m_statusBox->height());
    m_statusLine->setGeometry(0, offset, m_statusBox->width(), m_statusBox->height());
    static_cast<QGraphicsOpacityEffect *>(m_statusLine->graphicsEffect())->setOpacity(progress);
}

// While typing, `statusText` is ignored and not stored, so the end of typing needs a new call that
// brings the text to show. m_statusText holds what is on screen, including the typing text.
void ChatHeader::setStatus(bool typing, bool online, const QString &statusText)
{
    const QString text = typing ? AppLanguageService::instance().text(QStringLiteral("typing")) : statusText;
    const bool textChanged = text != m_statusText;
    m_typing = typing;
    m_online = online;
    m_statusText = text;
    m_status->setText(m_statusText);
    m_avatar->setPresence(online, typing, m_trusted);
    if (textChanged) {
        // start() does nothing on a running animation, so it is stopped first; a second change
        // during a slide then begins again from 0. A change of `online` alone, with the same text,
        // only recolours.
        m_statusSlide->stop();
        m_statusSlide->start();
    }
    // Typing takes precedence over online, as it does in bottomLineLevel.
    if (typing) {
        m_status->setStyleSheet(ChatSheetStyle::strongTextSheet(VelmoraPalette::kAccent));
        static_cast<StatusDot *>(m_dot)->set(QColor(VelmoraPalette::kTypingDot), true);
    } else {
        const QColor color = online ? QColor(VelmoraPalette::kPresent) : QColor(VelmoraPalette::kMutedText);
        m_status->setStyleSheet(ChatSheetStyle::textSheet(color.rgb()));
        static_cast<StatusDot *>(m_dot)->set(color, false);
    }
    // The children repaint themselves, but the lower edge line is drawn by the header and depends
    // on both flags.
    update();
}

void ChatHeader::setTrusted(bool trusted)
{
    m_trusted = trusted;
    m_verified->setVisible(trusted);
    m_avatar->setPresence(m_online, m_typing, trusted);
}

bool ChatHeader::isStatusSliding() const
{
    return m_statusSlide->state() == QAbstractAnimation::Running;
}

// The avatar does not enlarge by itself: it emits hoverChanged, which leaves as
// avatarHoverChanged, and it reacts once the owner calls back here.
void ChatHeader::setAvatarHovered(bool hovered) { m_avatar->setHovered(hovered); }

// The box already has its new size when the event arrives. A running slide keeps its current
// progress so that the text does not jump; otherwise the line is put at rest. The event is passed
// on and not consumed.
bool ChatHeader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_statusBox && event->type() == QEvent::Resize)
        placeStatusLine(m_statusSlide->state() == QAbstractAnimation::Running ? m_statusSlide->currentValue().toDouble() : 1.0);
    return QWidget::eventFilter(watched, event);
}

void ChatHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(VelmoraPalette::kSurface));
    // The gold line along the lower edge follows the presence.
    static constexpr float kStrength[] = {0.18f, 0.45f, 0.8f};
    QColor line = QColor::fromRgba(VelmoraPalette::kAccent);
    // bottomLineLevel indexes kStrength, so a new level needs an entry there. Typing gives level
    // 2, alpha 0.8 and 2 px; in a header 60 px high the line then starts at y = 58.
    line.setAlphaF(kStrength[bottomLineLevel()]);
    const int thickness = m_typing ? 2 : 1;
    p.fillRect(QRect(0, height() - thickness, width(), thickness), line);
}

}  // namespace quelto
