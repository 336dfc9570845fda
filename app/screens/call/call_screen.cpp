/*
 * Draws the page of a call and turns its buttons, taps and drags into requests to CallService.
 * Signals from the service, its renderers and the page's own state lead to CallScreen::_render,
 * which derives one CallScreenView, passes it to the child widgets and ends with _place for
 * geometry and stacking; a resize runs _place alone. CallPreview keeps its composed picture, so
 * repaints caused by the video beneath it stay cheap. TabularClockLabel gives its digits equal
 * cells, so the running time does not jitter.
 */
#include "base/detach.h"
#include "screens/call/call_screen.h"

#include "screens/call/caller_portrait.h"
#include "services/calls/call_service.h"
#include "theme/call_page_style.h"
#include "theme/call_style.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/shade_style.h"
#include "theme/text_scale.h"
#include "widgets/call_controls.h"
#include "widgets/elided_text.h"
#include "widgets/video_renderer_view.h"

#include <QApplication>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quelto {

namespace {

bool mirrorsOwnPicture(const webrtc::StreamPtr &stream)
{
    // A camera's picture is shown to its user as in a mirror; a made-up one (the virtual camera's
    // test picture, whose label would read backwards) as it is.
    if (!stream)
        return true;
    // Null tracks and tracks of other kinds are passed over; a single virtual video track is
    // enough to turn mirroring off.
    for (const webrtc::TrackPtr &track : stream->tracks())
        if (track && track->kind() == QLatin1String("video") && track->isVirtualSource())
            return false;
    return true;
}

QColor withAlpha(QRgb rgb, qreal alpha)
{
    // QColor drops the alpha of a QRgb and starts opaque; the given alpha, from 0 to 1, takes its
    // place.
    QColor colour(rgb);
    colour.setAlphaF(alpha);
    return colour;
}

QFont sized(QFont font, qreal pointSize, QFont::Weight weight)
{
    // The font is a copy, so the caller's own keeps its size. The scale is read at the moment of
    // the call: 14 points at a scale of 1.5 become 21.
    font.setPointSizeF(pointSize * applicationTextScale());
    font.setWeight(weight);
    return font;
}

QLabel *iconLabel(const QString &icon, QRgb colour, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setPixmap(IconFont::instance().pixmap(icon, size, QColor(colour)));
    label->setFixedSize(size, size);
    return label;
}

// The picture blurred by the given radius: drawn through a blur effect into an image of its size.
QImage blurred(const QImage &source, qreal radius)
{
    QGraphicsScene scene;
    // The scene owns the item and the item owns its effect, so both are freed when the scene
    // leaves scope.
    auto *item = scene.addPixmap(QPixmap::fromImage(source));
    auto *effect = new QGraphicsBlurEffect;
    effect->setBlurRadius(radius);
    effect->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(effect);
    QImage result(source.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the blur leaves its edges partly clear, so the image
    // is cleared before anything is drawn.
    result.fill(ShadeStyle::colour(ShadeStyle::kClear));
    QPainter painter(&result);
    // A blur spreads past the picture and widens the bounds of the scene. Naming the source
    // rectangle crops that spill and keeps the picture at its own scale; the empty target stands
    // for the whole image.
    scene.render(&painter, QRectF(), QRectF(QPointF(0, 0), source.size()));
    return result;
}

// `line` centred in a row of its own with `gap` pixels above it.
QWidget *gapAbove(QWidget *line, int gap, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, gap, 0, 0);
    layout->setSpacing(0);
    // A wrapped text takes the whole width (it centres its own lines): centred as an item it
    // would get the narrow width it asks for and break where it need not.
    auto *label = qobject_cast<QLabel *>(line);
    if (label && label->wordWrap())
        layout->addWidget(line);
    else
        layout->addWidget(line, 0, Qt::AlignHCenter);
    // As tall as the line needs at that width, no taller.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return row;
}

// The darkening gradient over the videos: black at 72 % at the top, clear at 45 %, black at 82 %
// at the bottom.
class OverlayGradient : public QWidget {
public:
    explicit OverlayGradient(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("callOverlayGradient"));
        // The gradient covers the whole page, so without this it would take the clicks meant for
        // the page below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Painted over every picture of the video below: made once per size, then only blended.
        const QSize device = size() * devicePixelRatio();
        // A default image has an empty size, so the first paint builds the shade too.
        if (m_shade.size() != device) {
            m_shade = QImage(device, QImage::Format_ARGB32_Premultiplied);
            m_shade.setDevicePixelRatio(devicePixelRatio());
            m_shade.fill(ShadeStyle::colour(ShadeStyle::kClear));
            QPainter shade(&m_shade);
            // The image carries the pixel ratio, so its painter works in logical pixels and the
            // gradient runs to height(), not to the image's own height.
            QLinearGradient gradient(0, 0, 0, height());
            gradient.setColorAt(0, ShadeStyle::colour(CallPageStyle::kShadeTop));
            gradient.setColorAt(CallPageStyle::kShadeClearAt, ShadeStyle::colour(ShadeStyle::kClear));
            gradient.setColorAt(1, ShadeStyle::colour(CallPageStyle::kShadeBottom));
            shade.fillRect(rect(), gradient);
        }
        QPainter painter(this);
        const QRect dirty = event->rect();
        // The target is in logical pixels and the source in image pixels. At a ratio of 2 a dirty
        // area at (10, 20) of 100 by 50 reads the image at (20, 40), 200 by 100, and lands at its
        // own size.
        painter.drawImage(dirty.topLeft(), m_shade,
                          QRectF(QPointF(dirty.topLeft()) * devicePixelRatio(), QSizeF(dirty.size()) * devicePixelRatio()));
    }

private:
    QImage m_shade;
};

}  // namespace

// --- preview -------------------------------------------------------------------------------------

CallPreview::CallPreview(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("callVideoPreview"));
    setCursor(Qt::OpenHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    // The three pixels on each side are the margin kept for the shadow, so the size reported is
    // that of the picture alone: a widget of 96 by 126 reports 90 by 120.
    m_size = new ViewSizeReport(this, [this] { return QRectF(rect()).adjusted(3, 3, -3, -3).size(); });
}

void CallPreview::display(webrtc::VideoRenderer *renderer, bool mirrored, bool placeholder, bool own)
{
    // _render calls this each time it shows a preview, so the frame connection is replaced only
    // when the renderer or the placeholder state differs. The remaining values are taken over on
    // each call.
    if (renderer != m_renderer || placeholder != m_placeholder) {
        // Without this, frames of a renderer no longer shown would go on asking for repaints. On
        // the first call the handle is empty and disconnecting it does nothing.
        disconnect(m_frames);
        m_renderer = renderer;
        // A placeholder shows no frame, so frames ask for no repaint.
        if (renderer && !placeholder)
            m_frames = connect(renderer, &webrtc::VideoRenderer::frameChanged, this, [this] {
                m_dirty = true;
                update();
            });
    }
    m_mirrored = mirrored;
    m_placeholder = placeholder;
    m_size->setRenderer(placeholder ? nullptr : renderer);
    // Marked by hand because a new mirroring or placeholder state needs composing even when no
    // frame arrives.
    m_dirty = true;
    setAccessibleName(own ? QStringLiteral("Ваше видео. Перетащите или нажмите, чтобы увеличить.")
                          : QStringLiteral("Видео собеседника. Перетащите или нажмите, чтобы увеличить."));
    update();
}

void CallPreview::_makeDecoration()
{
    // The parts that stay as they are while pictures change: the shadow under the picture, its
    // rounded outline as a mask, and the gold border over it, each made once per size.
    const qreal ratio = devicePixelRatio();
    const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
    // Makes a clear image counted in device pixels that is painted in logical ones: 90 by 120 at a
    // ratio of 1.5 gives 135 by 180 pixels.
    const auto canvas = [ratio](const QSizeF &size) {
        QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(ShadeStyle::colour(ShadeStyle::kClear));
        return image;
    };
    m_under = canvas(size());
    {
        QPainter painter(&m_under);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Three rounded shapes, spread by 3, 2 and 1 pixels and moved one pixel down, lie over
        // each other. Their overlap is densest beside the picture, so the shadow fades outwards;
        // the widest spread equals the margin that box leaves.
        for (int i = 3; i > 0; --i) {
            painter.setBrush(ShadeStyle::colour(CallPageStyle::kPreviewShadow));
            painter.drawRoundedRect(box.adjusted(-i, -i + 1, i, i + 1), CallPageStyle::kPreviewRadius + i,
                CallPageStyle::kPreviewRadius + i);
        }
    }
    // Sized to the picture box and not to the widget, because _compose lays it over m_content,
    // which has that size.
    m_mask = canvas(box.size());
    {
        QPainter painter(&m_mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Only the alpha of the mask matters to _compose; any opaque colour would do.
        painter.setBrush(QColor(ShadeStyle::kBlack));
        painter.drawRoundedRect(
            QRectF(QPointF(0, 0), box.size()), CallPageStyle::kPreviewRadius, CallPageStyle::kPreviewRadius);
    }
    m_over = canvas(size());
    {
        QPainter painter(&m_over);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(
            withAlpha(CallStyle::kGold, CallPageStyle::kPreviewBorderOpacity), CallPageStyle::kPreviewBorderWidth));
        painter.drawRoundedRect(box, CallPageStyle::kPreviewRadius, CallPageStyle::kPreviewRadius);
    }
}

void CallPreview::_compose()
{
    // Compared in device pixels, so a move to a screen with another pixel ratio rebuilds the
    // decoration as well as a resize does.
    if (m_under.size() != size() * devicePixelRatio())
        _makeDecoration();
    const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
    // Copying the mask gives the content the same size, format and pixel ratio. The fill detaches
    // the copy, so m_mask keeps its shape, and it leaves plain black where neither a placeholder
    // nor a frame is drawn.
    m_content = m_mask;
    m_content.fill(QColor(ShadeStyle::kBlack));
    {
        QPainter painter(&m_content);
        const QRectF area(QPointF(0, 0), box.size());
        if (m_placeholder) {
            painter.setRenderHint(QPainter::Antialiasing);
            // The icon runs from 34 to 2 pixels above the centre and the text starts 6 below the
            // icon, 4 under the centre, so the pair sits around the middle.
            const QRectF icon(area.center().x() - 16, area.center().y() - 34, 32, 32);
            IconFont::instance().paint(painter, QStringLiteral("videocam_off"), icon, QColor(CallStyle::kGold));
            QFont font = sized(this->font(), CallPageStyle::kNotePoints, QFont::Normal);
            painter.setFont(font);
            painter.setPen(QColor(VelmoraPalette::kWhite));
            painter.drawText(QRectF(0, icon.bottom() + 6, area.width(), 40), Qt::AlignHCenter | Qt::AlignTop,
                             QStringLiteral("Камера\nвыключена"));
        } else if (m_renderer && !m_renderer->latestFrame().pixels.isEmpty()) {
            const webrtc::VideoFrame held = m_renderer->latestFrame();
            drawCoveringFrame(painter, area, imageOfFrame(held), m_mirrored);
        }
        // DestinationIn scales what is already drawn by the alpha of the mask: the middle stays,
        // the corners vanish and the rounded edge keeps its smoothing, which a clip path would
        // turn into steps. It must follow the picture, since anything drawn later would not be
        // cut.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(QPointF(0, 0), m_mask);
    }
    // Bottom to top: shadow, picture, border. The border comes last because half of its line lies
    // inside the picture's edge and would be covered otherwise.
    m_composed = m_under;
    QPainter painter(&m_composed);
    painter.drawImage(box.topLeft(), m_content);
    painter.drawImage(QPointF(0, 0), m_over);
    m_dirty = false;
}

void CallPreview::paintEvent(QPaintEvent *)
{
    // Repainted as often as the page's picture under it changes; composed again only when its
    // own picture did.
    if (m_dirty || m_composed.size() != size() * devicePixelRatio())
        _compose();
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_composed);
}

void CallPreview::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Positions are global because the preview itself moves during a drag, which would shift local
    // coordinates under a pointer at rest. A set m_pressAt also marks that a press is being
    // followed.
    m_pressAt = event->globalPosition();
    m_lastAt = event->globalPosition();
    m_dragging = false;
    event->accept();
}

void CallPreview::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressAt)
        return QWidget::mouseMoveEvent(event);
    const QPointF at = event->globalPosition();
    // Below the system's drag distance a movement still counts as a tap. m_lastAt stays at the
    // press until then, so the first dragged() carries the whole way: with a distance of 10, a
    // pointer moved by (6, 5) has a length of 11 and emits (6, 5).
    if (!m_dragging && (at - *m_pressAt).manhattanLength() >= QApplication::startDragDistance())
        m_dragging = true;
    if (m_dragging) {
        const QPointF movement = at - m_lastAt;
        m_lastAt = at;
        Q_EMIT dragged(movement);
    }
    event->accept();
}

void CallPreview::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressAt)
        return QWidget::mouseReleaseEvent(event);
    const bool tap = !m_dragging;
    // The press is forgotten before the signal goes out, so a receiver finds the preview at rest.
    // A press that became a drag ends here without tapped().
    m_pressAt.reset();
    m_dragging = false;
    event->accept();
    if (tap)
        Q_EMIT tapped();
}

// --- clock ---------------------------------------------------------------------------------------

TabularClockLabel::TabularClockLabel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("call-duration"));
    setFont(sized(font(), CallPageStyle::kClockPoints, QFont::Normal));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TabularClockLabel::setText(const QString &text)
{
    // _render sets the text each time it runs, so an unchanged one returns before it costs a
    // layout pass.
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // A longer text, such as one gaining an hour, changes sizeHint, so the layout is told as well
    // as the painting.
    updateGeometry();
    update();
}

qreal TabularClockLabel::_cellWidth() const
{
    // Digits of a proportional font differ in width. The widest of the ten serves as the cell for
    // all of them, so the text keeps its width while the time counts.
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (QChar digit = u'0'; digit <= u'9'; digit = QChar(digit.unicode() + 1))
        widest = std::max(widest, metrics.horizontalAdvance(digit));
    return widest;
}

QSize TabularClockLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    qreal width = 0;
    // With digits of at most 10 pixels and a colon of 4, "12:34" asks for 44 whatever its digits
    // are; other characters keep their own width. The sum is rounded up so that nothing is cut.
    for (QChar c : m_text)
        width += c.isDigit() ? _cellWidth() : metrics.horizontalAdvance(c);
    return {int(std::ceil(width)), int(std::ceil(metrics.height()))};
}

void TabularClockLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(VelmoraPalette::kWhite));
    const QFontMetricsF metrics(font());
    const qreal cell = _cellWidth();
    // The text is centred by the same widths that sizeHint adds up, so both must treat digits
    // alike.
    qreal x = (width() - sizeHint().width()) / 2.0;
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    for (QChar c : m_text) {
        const qreal advance = metrics.horizontalAdvance(c);
        const qreal box = c.isDigit() ? cell : advance;
        // A narrow digit is centred in its cell: one of 6 pixels in a cell of 10 starts 2 further
        // right, and x still moves on by 10.
        painter.drawText(QPointF(x + (box - advance) / 2, baseline), QString(c));
        x += box;
    }
}

// --- page ----------------------------------------------------------------------------------------

CallScreen::CallScreen(CallService &calls, QWidget *parent)
    : QWidget(parent), m_calls(calls), m_fullVideo(new VideoRendererView(this)), m_gradient(new OverlayGradient(this)),
      m_preview(new CallPreview(this)), m_scroll(new QScrollArea(this)), m_column(new QWidget),
      m_columnLayout(new QVBoxLayout(m_column)), m_name(new QLabel(m_column)), m_status(new QLabel(m_column)),
      m_chip(new QWidget(m_column)), m_chipIcon(iconLabel(QStringLiteral("signal_wifi_off"), CallStyle::kWarningOrange, 16, m_chip)),
      m_chipText(new QLabel(m_chip)), m_protection(new QWidget(m_column)),
      m_protectionIcon(new QLabel(m_protection)), m_protectionText(new QLabel(m_protection)),
      m_clock(new TabularClockLabel(m_column)), m_portraitArea(new QWidget(m_column)),
      m_portrait(new CallerPortrait(m_portraitArea)), m_incoming(new QWidget(m_column)),
      m_decline(new CallActionButton(m_incoming)), m_accept(new CallActionButton(m_incoming)),
      m_controls(new CallControls(m_column))
{
    // Several members are built as children of others, such as m_chipIcon inside m_chip. Members
    // are initialised in the order the class declares them, so the parents have to be declared
    // first.
    setObjectName(QStringLiteral("callScreen"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    // Tells Qt not to clear the background before painting, so paintEvent has to cover the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_fullVideo->setObjectName(QStringLiteral("callFullPageVideo"));
    // Clicks pass through the video to the page. When the content above is hidden, this is how a
    // double tap still reaches mouseDoubleClickEvent.
    m_fullVideo->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fullVideo->setBackgroundColor(QColor(CallStyle::kNearBlack));

    m_scroll->setObjectName(QStringLiteral("callContent"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(KitStyle::transparentScrollAndContent());
    // Neither the viewport nor the column may fill its background, or it would hide the video and
    // the gradient underneath.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_column->setAutoFillBackground(false);
    m_column->setObjectName(QStringLiteral("callContentColumn"));
    // m_column was made without a parent; from here the scroll area owns it.
    m_scroll->setWidget(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(0);

    m_name->setObjectName(QStringLiteral("callPeerName"));
    // The caller names themself: the name, the status and the chips are shown as they are written.
    m_name->setTextFormat(Qt::PlainText);
    m_status->setTextFormat(Qt::PlainText);
    m_chipText->setTextFormat(Qt::PlainText);
    m_protectionIcon->setTextFormat(Qt::PlainText);
    m_protectionText->setTextFormat(Qt::PlainText);
    m_name->setFont(sized(font(), CallPageStyle::kNamePoints, QFont::Bold));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setStyleSheet(CallPageStyle::nameSheet());
    m_status->setObjectName(QStringLiteral("callStatus"));
    m_status->setFont(sized(font(), CallPageStyle::kStatusPoints, QFont::DemiBold));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(CallPageStyle::statusSheet());

    m_chip->setObjectName(QStringLiteral("call-connection-quality"));
    m_chip->setAttribute(Qt::WA_StyledBackground);
    m_chip->setStyleSheet(CallPageStyle::connectionChipSheet(m_chip->objectName()));
    auto *chipRow = new QHBoxLayout(m_chip);
    chipRow->setContentsMargins(CallPageStyle::kChipPadding);
    chipRow->setSpacing(CallPageStyle::kNoteSpacing);
    chipRow->addWidget(m_chipIcon);
    chipRow->addWidget(m_chipText);
    m_chipText->setFont(sized(font(), CallPageStyle::kNotePoints, QFont::DemiBold));

    m_protection->setObjectName(QStringLiteral("callProtection"));
    auto *protectionRow = new QHBoxLayout(m_protection);
    protectionRow->setContentsMargins(0, 0, 0, 0);
    protectionRow->setSpacing(CallPageStyle::kNoteSpacing);
    protectionRow->addStretch();
    protectionRow->addWidget(m_protectionIcon, 0, Qt::AlignTop);
    protectionRow->addWidget(m_protectionText);
    protectionRow->addStretch();
    m_protectionText->setFont(sized(font(), CallPageStyle::kNotePoints, QFont::Normal));
    m_protectionText->setWordWrap(true);
    m_protectionText->setAlignment(Qt::AlignCenter);
    m_protectionIcon->setFixedSize(CallPageStyle::kNoteIconSize, CallPageStyle::kNoteIconSize);

    // A call without a microphone says so under the protection line, in the capture's words.
    auto *microphone = new QWidget(m_column);
    auto *microphoneRow = new QHBoxLayout(microphone);
    microphoneRow->setContentsMargins(0, 0, 0, 0);
    microphoneRow->setSpacing(CallPageStyle::kNoteSpacing);
    microphoneRow->addStretch();
    microphoneRow->addWidget(iconLabel(QStringLiteral("mic_off"), CallStyle::kWarningOrange, CallPageStyle::kNoteIconSize, microphone),
                             0, Qt::AlignTop);
    m_microphoneText = new QLabel(microphone);
    m_microphoneText->setTextFormat(Qt::PlainText);
    m_microphoneText->setObjectName(QStringLiteral("callMicrophoneUnavailable"));
    m_microphoneText->setFont(sized(font(), CallPageStyle::kNotePoints, QFont::Normal));
    m_microphoneText->setWordWrap(true);
    m_microphoneText->setAlignment(Qt::AlignCenter);
    m_microphoneText->setStyleSheet(CallPageStyle::textSheet(CallStyle::kWarningOrange));
    m_microphoneText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    microphoneRow->addWidget(m_microphoneText);
    microphoneRow->addStretch();

    m_portraitArea->setObjectName(QStringLiteral("callPortraitArea"));
    // The portrait is in no layout, so eventFilter fits it whenever its area is resized.
    m_portraitArea->installEventFilter(this);

    auto *incomingRow = new QHBoxLayout(m_incoming);
    incomingRow->setContentsMargins(0, 0, 0, 0);
    incomingRow->addStretch(1);
    incomingRow->addWidget(m_decline);
    incomingRow->addStretch(1);
    incomingRow->addWidget(m_accept);
    incomingRow->addStretch(1);
    m_incoming->setObjectName(QStringLiteral("callIncomingActions"));

    // Each optional line carries the gap above it, so a hidden line leaves no gap behind.
    m_chipRow = gapAbove(m_chip, 8, m_column);
    m_clockRow = gapAbove(m_clock, 8, m_column);
    m_columnLayout->addWidget(m_name);
    m_columnLayout->addWidget(gapAbove(m_status, 6, m_column));
    m_columnLayout->addWidget(m_chipRow);
    m_columnLayout->addWidget(gapAbove(m_protection, 6, m_column));
    m_microphoneRow = gapAbove(microphone, 6, m_column);
    m_columnLayout->addWidget(m_microphoneRow);
    m_columnLayout->addWidget(m_clockRow);
    // The one item with a stretch of 1 takes the height the other lines leave, which keeps the
    // buttons at the bottom. _place sets the factor to 0 in the compact layout.
    m_columnLayout->addWidget(m_portraitArea, 1);
    m_columnLayout->addWidget(m_incoming);
    m_columnLayout->addWidget(m_controls);
    // In the compact layout the column keeps its natural height and the rest stays empty below.
    m_columnLayout->addStretch(0);
    // A wrapped line is as tall as its lines need at the page's width (its height for that width),
    // never capped at the one-line height it would ask for unconstrained; the portrait takes the rest.
    for (QWidget *line : {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_status),
                          static_cast<QWidget *>(m_protectionText)})
        line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    // These handlers change no widget themselves; _render sets the switches from what the service
    // reports.
    m_controls->onToggleMicrophone = [this] { m_calls.toggleMicrophone(); };
    m_controls->onToggleCamera = [this] { m_calls.toggleCamera(); };
    m_controls->onHangUp = [this] { detach(m_calls.hangUp()); };

    // Double taps anywhere but on a button or the preview.
    m_scroll->viewport()->installEventFilter(this);
    m_column->installEventFilter(this);

    connect(&m_state, &CallScreenState::changed, this, &CallScreen::_render);
    connect(&m_calls, &CallService::changed, this, &CallScreen::_render);
    // The peer's renderer is followed for its source and for its picture, since _render reads
    // both; of the local one only the source matters here.
    connect(&m_calls.remoteRenderer(), &webrtc::VideoRenderer::sourceChanged, this, &CallScreen::_render);
    connect(&m_calls.localRenderer(), &webrtc::VideoRenderer::sourceChanged, this, &CallScreen::_render);
    connect(&m_calls.remoteRenderer(), &webrtc::VideoRenderer::pictureChanged, this, &CallScreen::_render);
    connect(m_preview, &CallPreview::tapped, this, [this] {
        // A swap needs two pictures to exchange; while either is missing, a tap does nothing.
        if (m_view.remoteVideo && m_view.localVideo)
            m_state.swapVideoSurfaces();
    });
    connect(m_preview, &CallPreview::dragged, this, [this](QPointF movement) {
        // The size passed is that of the picture without its shadow margin, the same one that
        // _place and previewRect use to resolve the position.
        m_state.moveVideoPreview(movement, size(), callPreviewSize(width()));
    });
    // The signals tell only of later changes, so what the call already is gets drawn here.
    _render();
}

CallScreen::~CallScreen() = default;

bool CallScreen::interceptBackRequest()
{
    // A page that only tells how its call ended may be closed; during a call it stays until the
    // call host removes it when the call has ended.
    if (!m_calls.shouldShowCallScreen())
        return false;
    // The task is not awaited: the request is answered at once, while the hang-up may still be
    // going on.
    detach(m_calls.hangUp());
    return true;
}

void CallScreen::_render()
{
    // All inputs are read anew on each run instead of tracking what changed, so one signal more or
    // less in a row makes no difference to the result.
    const CallScreenInputs inputs{
        .phase = m_calls.phase(),
        .isVideo = m_calls.isVideo(),
        // A peer without pictures (no camera, or one switched off) is shown by their portrait.
        .remoteStream = m_calls.remoteRenderer().source() != nullptr && m_calls.remoteRenderer().showsPicture(),
        .localStream = m_calls.localRenderer().source() != nullptr,
        .cameraEnabled = m_calls.cameraEnabled(),
    };
    // Kept as a member because taps, double taps, _place and paintEvent go by it later; they act
    // on what was last rendered.
    m_view = callScreenView(inputs, m_state.swapped());
    const bool overlay = m_state.overlayVisible();

    // Full-page picture.
    switch (m_view.fullPage) {
    case CallScreenView::FullPage::localVideo:
        m_fullVideo->setRenderer(&m_calls.localRenderer());
        m_fullVideo->setMirrored(mirrorsOwnPicture(m_calls.localRenderer().source()));
        break;
    case CallScreenView::FullPage::remoteVideo:
        m_fullVideo->setRenderer(&m_calls.remoteRenderer());
        // The same widget may have shown the user's own mirrored picture before, so mirroring has
        // to be switched off here and not just left alone.
        m_fullVideo->setMirrored(false);
        break;
    case CallScreenView::FullPage::audioBackground:
        m_fullVideo->setRenderer(nullptr);
        break;
    }
    // Without a video the widget is hidden, which uncovers the background that paintEvent draws.
    m_fullVideo->setVisible(m_view.fullPage != CallScreenView::FullPage::audioBackground);
    _updateAvatarBackground();
    m_gradient->setVisible(overlay);

    // Preview.
    if (m_view.previewShown) {
        // The preview holds whichever picture is not on the full page. Only the user's own can be
        // mirrored or give way to a placeholder; the peer's passes false for both.
        if (m_view.previewShowsOwn)
            m_preview->display(&m_calls.localRenderer(), mirrorsOwnPicture(m_calls.localRenderer().source()),
                               m_view.previewPlaceholder, true);
        else
            m_preview->display(&m_calls.remoteRenderer(), false, false, false);
    }
    m_preview->setVisible(m_view.previewShown);

    // Content column.
    m_scroll->setVisible(overlay);
    // Once the call is over the page (while the call host keeps it) tells how it ended.
    const std::optional<CallResult> &result = m_calls.lastResult();
    // A result alone is not enough: as long as the service wants the call screen, the live peer
    // and status are shown.
    const bool over = !m_calls.shouldShowCallScreen() && result;
    // After the end the name comes from the result, so it does not depend on the service still
    // holding a peer. The full name is stored because _place shortens it to fit.
    m_fullName = callPeerName(over ? std::optional<QString>(result->peer) : m_calls.peer());
    m_status->setText(over ? result->message : m_calls.statusText());
    const CallConnectionQuality quality = m_calls.quality();
    // Two of the qualities bring up the chip. For the others the text below falls to the
    // reconnecting wording, which nobody sees because the row is hidden.
    const bool chip = quality == CallConnectionQuality::poor || quality == CallConnectionQuality::reconnecting;
    m_chipRow->setVisible(chip);
    m_chipText->setText(quality == CallConnectionQuality::poor ? QStringLiteral("Слабое соединение")
                                                               : QStringLiteral("Восстанавливаем связь…"));
    // Unlike the chip, this line has a wording for both cases and is not hidden: a call that is
    // not protected gets the open lock in the warning colour.
    const bool secured = m_calls.isProtected();
    m_protectionIcon->setPixmap(IconFont::instance().pixmap(
        secured ? QStringLiteral("lock") : QStringLiteral("lock_open"), CallPageStyle::kNoteIconSize,
        QColor(secured ? CallStyle::kProtectedGreen : CallStyle::kWarningOrange)));
    m_protectionText->setText(secured ? QStringLiteral("Защищённый звонок") : QStringLiteral("Защита E2EE не подтверждена"));
    m_protectionText->setStyleSheet(CallPageStyle::textSheet(secured ? CallStyle::kProtectedGreen : CallStyle::kWarningOrange));
    m_microphoneRow->setVisible(!m_calls.microphoneUnavailable().isEmpty());
    m_microphoneText->setText(m_calls.microphoneUnavailable());
    // The wanted widths depend on the texts just set, so they are measured again.
    _fitNotes(m_scroll->width());
    m_clockRow->setVisible(m_calls.clock().connected());
    m_clock->setText(m_calls.clock().label());

    m_portrait->setName(m_fullName);
    m_portrait->setAvatarBytes(m_calls.peerAvatar());
    m_portrait->setPulsing(m_view.pulsing);

    // Once the call is over, the answer buttons and the controls are both hidden, as nothing is
    // left to steer.
    m_incoming->setVisible(m_view.incoming && !over);
    m_controls->setVisible(!m_view.incoming && !over);
    // The specs are set again on each run because the icon and the wording of the accept button
    // depend on whether the call has video.
    if (m_view.incoming) {
        const bool video = m_calls.isVideo();
        m_decline->setSpec({QStringLiteral("call-decline-action"), QStringLiteral("call_end"), QStringLiteral("Отклонить"),
                            QStringLiteral("Отклонить звонок"), std::nullopt, std::nullopt, false,
                            QColor(CallStyle::kHangUpRed), [this] {
                                detach(m_calls.declineIncoming());
                            }});
        m_accept->setSpec({QStringLiteral("call-accept-action"), video ? QStringLiteral("videocam") : QStringLiteral("call"),
                           QStringLiteral("Принять"),
                           video ? QStringLiteral("Принять видеозвонок") : QStringLiteral("Принять аудиозвонок"), std::nullopt,
                           std::nullopt, false, QColor(CallStyle::kAcceptGreen), [this] {
                               detach(m_calls.acceptIncoming());
                           }});
    } else {
        // The switches show what the peer really gets: a muted, missing or refused microphone
        // (camera) reads as off.
        m_controls->setState(m_calls.microphoneSent(), m_calls.cameraSent(), m_calls.isVideo());
        m_controls->setMicrophoneAvailable(m_calls.microphoneUnavailable().isEmpty());
    }
    // Placement comes last: it needs m_view, the full name and the note texts from this run.
    _place();
    update();
}

void CallScreen::_updateAvatarBackground()
{
    const std::optional<QByteArray> &bytes = m_calls.peerAvatar();
    // Compared by content, because blurring is costly and _render runs often. The bytes are
    // remembered before they are decoded, so a picture that cannot be decoded is not tried again
    // until they change.
    if (bytes == m_blurredFrom)
        return;
    m_blurredFrom = bytes;
    // Cleared first, so a missing, empty or unreadable avatar leaves a null image, and paintEvent
    // then draws the plain ground.
    m_blurred = QImage();
    QImage picture;
    if (bytes && !bytes->isEmpty() && picture.loadFromData(*bytes)) {
        // The shorter side gets the reference length and the longer one keeps the proportion: 400
        // by 200 ends up one reference high and two wide. A common scale lets the same blur radius
        // look alike on small and large avatars.
        picture = picture.scaled(CallPageStyle::kAvatarReference, CallPageStyle::kAvatarReference,
            Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        m_blurred = blurred(picture, CallPageStyle::kAvatarBlur * 2);
    }
}

void CallScreen::_fitNotes(int available)
{
    // A note between two stretches would get the narrow width a wrapping label asks for and
    // wrap even where one line fits: it asks for its one line, as far as the column allows.
    const int room = std::max(1, available - CallPageStyle::kNoteIconSize - CallPageStyle::kNoteSpacing);
    for (QLabel *note : {m_protectionText, m_microphoneText}) {
        // A line of 180 pixels asks for 182: with 300 of room the minimum is 182 and it stays on
        // one line, with 120 of room the minimum is 120 and it wraps.
        const int line = note->fontMetrics().horizontalAdvance(note->text()) + 2;
        note->setMinimumWidth(std::min(line, room));
    }
}

void CallScreen::_place()
{
    // The video and the gradient fill the page to its edges; only the content is inset.
    m_fullVideo->setGeometry(rect());
    m_gradient->setGeometry(rect());
    const QRect content = rect().adjusted(
        CallPageStyle::kInsetSide, CallPageStyle::kInsetTop, -CallPageStyle::kInsetSide, -CallPageStyle::kInsetBottom);
    m_scroll->setGeometry(content);
    // The text scale counts as well as the height, since larger text needs more room in the same
    // window.
    m_compact = isCompactCallLayout(content.height(), applicationTextScale());
    if (m_compact) {
        // A short page gives the portrait area a fixed band and lets the column scroll, where the
        // roomy layout stretches that area to fill the page.
        m_portraitArea->setFixedHeight(
            m_view.videoMode ? CallPageStyle::kCompactVideoBand : CallPageStyle::kCompactBand);
        m_columnLayout->setStretchFactor(m_portraitArea, 0);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    } else {
        // setFixedHeight sets both the minimum and the maximum, so both are undone here; otherwise
        // the area would keep the compact height after the window grows.
        m_portraitArea->setMinimumHeight(0);
        m_portraitArea->setMaximumHeight(QWIDGETSIZE_MAX);
        m_columnLayout->setStretchFactor(m_portraitArea, 1);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // Only the portrait is hidden during video; its empty area stays in the column and still holds
    // the controls down.
    m_portrait->setVisible(!m_view.videoMode);
    // Shortened from m_fullName and not from the label's own text, so a name cut in a narrow
    // window grows back when it widens.
    m_name->setText(elidedLine(m_fullName, m_name->font(), std::max(1, content.width())));
    _fitNotes(content.width());
    // The layout may not have given the area its final size yet; if it changes later, eventFilter
    // fits the portrait again.
    m_portrait->setGeometry(m_portraitArea->rect());

    const QSizeF previewSize = callPreviewSize(width());
    // This is the corner of the picture; the widget reaches three pixels further on each side. A
    // picture at (20, 30) of 90 by 120 puts the widget at (17, 27) with 96 by 126. The 3 has to
    // match the inset that CallPreview draws with.
    const QPointF at = m_state.resolvePreviewPosition(size(), previewSize);
    // The frame's shadow lies outside the preview's own rectangle.
    m_preview->setGeometry(QRectF(at - QPointF(3, 3), previewSize + QSizeF(6, 6)).toRect());
    // The four calls leave the order video, gradient, content, preview from bottom to top. The
    // preview ends on top, so it can be dragged across the content and gets its own clicks.
    m_fullVideo->lower();
    m_gradient->stackUnder(m_preview);
    m_scroll->raise();
    m_preview->raise();
}

QRectF CallScreen::previewRect() const
{
    // The picture's rectangle without the shadow margin, so it is three pixels smaller on each
    // side than the widget.
    return {m_state.resolvePreviewPosition(size(), callPreviewSize(width())), callPreviewSize(width())};
}

void CallScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Filled on every paint, even behind a video, because the page has declared itself opaque.
    painter.fillRect(rect(), QColor(CallStyle::kNearBlack));
    if (m_view.fullPage != CallScreenView::FullPage::audioBackground)
        return;
    // The glow is centred a little above the middle: a page of 400 by 800 gets its centre at (200,
    // 336) and a radius of 600.
    QRadialGradient ground(QPointF(width() / 2.0, height() * 0.42), std::max(width(), height()) * 0.75);
    ground.setColorAt(0, QColor(CallStyle::kDarkGold));
    ground.setColorAt(1, QColor(CallStyle::kNearBlack));
    painter.fillRect(rect(), ground);
    if (m_blurred.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Set after the ground is painted, so only the avatar is faint and the ground shows through
    // it.
    painter.setOpacity(CallPageStyle::kAvatarOpacity);
    // The avatar covers the page and is centred, and the overhang is cut off: a square of 300 on a
    // page of 400 by 800 grows to 800 by 800 and starts at x = -200.
    const QSizeF cover = QSizeF(m_blurred.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF((width() - cover.width()) / 2, (height() - cover.height()) / 2, cover.width(), cover.height()),
                      m_blurred);
}

void CallScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new size changes only the geometry, so the service is not read again.
    _place();
}

void CallScreen::_onDoubleTap()
{
    // An audio call has no full-screen video, so a double tap there is ignored.
    if (m_view.videoMode)
        m_state.toggleFullscreenVideo();
}

void CallScreen::mouseDoubleClickEvent(QMouseEvent *event)
{
    _onDoubleTap();
    event->accept();
}

bool CallScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true stops the event here. Passed on, it could climb from the column through the
    // viewport to the page, and a second toggle would undo the first.
    if (event->type() == QEvent::MouseButtonDblClick) {
        _onDoubleTap();
        return true;
    }
    if (watched == m_portraitArea && event->type() == QEvent::Resize)
        m_portrait->setGeometry(m_portraitArea->rect());
    return QWidget::eventFilter(watched, event);
}

}  // namespace quelto
