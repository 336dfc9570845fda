/*
 * Covers a host widget with a scrim and a panel, holds keyboard input there and hands back one
 * result. The content is set first, then open() registers the layer in a shared list of open
 * layers, filters the application's events and moves focus in. The last layer in that list is the
 * one that guards focus. Whichever way the layer ends, finish() or the destructor completes the
 * stored result, which releases those waiting on it. Size and position come from place(), which
 * runs again when the host is resized or the content's layout changes.
 */
#include "ui/modal_layer.h"

#include <QApplication>

#include <algorithm>
#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "theme/kit_style.h"
#include "theme/velmora_palette.h"

namespace quelto {
namespace {
// Kept free on each side of a dialog: over a host 500 wide, the dialog is at most 452 wide.
constexpr int kDialogInset = 24;

// The list is in opening order, with the top layer last. Entries of deleted layers are purged on
// each access, so callers can take the last one without checking it for null.
QList<QPointer<ModalLayer>> &layers()
{
    static QList<QPointer<ModalLayer>> open;
    open.removeAll(nullptr);
    return open;
}
}  // namespace

// The layer filters its host's events from construction on, to follow resizes. The explicit hide()
// keeps it from appearing along with the host before open() is called.
ModalLayer::ModalLayer(QWidget *host, Options options)
    : QWidget(host), m_host(host), m_options(options), m_panel(new QFrame(this)),
      m_panelLayout(new QVBoxLayout(m_panel))
{
    setObjectName(QStringLiteral("modalLayer"));
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    hide();
    const bool sheet = m_options.kind == Kind::Sheet;
    m_panel->setObjectName(sheet ? QStringLiteral("sheetPanel") : QStringLiteral("dialogPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    const QColor background =
        m_options.background.isValid() ? m_options.background : QColor::fromRgba(VelmoraPalette::kSurface);
    m_panel->setStyleSheet(KitStyle::modalPanel(m_panel->objectName(), background, sheet));
    m_panelLayout->setContentsMargins(0, sheet ? 8 : 20, 0, sheet ? 8 : 16);
    m_panelLayout->setSpacing(8);
    if (sheet && m_options.dragHandle) {
        auto *handle = new QFrame(m_panel);
        handle->setObjectName(QStringLiteral("dragHandle"));
        handle->setFixedSize(32, 4);
        handle->setStyleSheet(KitStyle::dragHandle());
        m_panelLayout->addWidget(handle, 0, Qt::AlignHCenter);
    }
    if (m_host)
        m_host->installEventFilter(this);
}

// A layer deleted without finish(), for example along with its host, still ends the wait, with an
// invalid result. The application object may already be gone at shutdown, hence the check.
ModalLayer::~ModalLayer()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    layers().removeAll(this);
    m_result.complete(QVariant());
}

void ModalLayer::setContent(QWidget *content)
{
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (!content)
        return;
    // Content taller than the panel scrolls vertically; its width follows the panel, so no
    // horizontal bar is needed. place() finds this area by its object name, so the two strings
    // must match.
    auto *scroll = new QScrollArea(m_panel);
    scroll->setObjectName(QStringLiteral("modalScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(KitStyle::modalScroll());
    scroll->setWidget(content);
    // Lets eventFilter() see the content's layout requests and resize the panel when the content
    // grows or shrinks.
    content->installEventFilter(this);
    m_panelLayout->addWidget(scroll, 1);
    place();
}

// Does nothing once the host is gone or the layer has finished. The old focus is noted before
// anything is shown, as focusPanel() moves it, and place() runs before the pop-in so that the
// picture is taken at the panel's final size.
void ModalLayer::open()
{
    if (!m_host || isFinished())
        return;
    layers().append(this);
    m_previousFocus = QApplication::focusWidget();
    setGeometry(m_host->rect());
    show();
    raise();
    place();
    qApp->installEventFilter(this);
    focusPanel();
    if (m_options.popIn)
        startPopIn();
}

// The picture is taken while the panel is still opaque; only then does the effect make the real
// panel transparent. Setting m_popIn switches paintEvent() to drawing the picture.
void ModalLayer::startPopIn()
{
    m_popInPicture = m_panel->grab();
    auto *hidden = new QGraphicsOpacityEffect(m_panel);
    hidden->setOpacity(0.0);
    m_panel->setGraphicsEffect(hidden);
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(kPopInMs);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_popInProgress = value.toDouble();
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, &ModalLayer::endPopIn);
    m_popIn = animation;
    m_popInProgress = 0.0;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Runs when the animation ends by itself and also from finish(), with or without a pop-in under
// way. Disconnecting before stop() keeps the animation from calling back into this method.
void ModalLayer::endPopIn()
{
    if (m_popIn) {
        m_popIn->disconnect(this);
        m_popIn->stop();
    }
    m_popIn = nullptr;
    m_popInPicture = QPixmap();
    m_popInProgress = 1.0;
    // Removing the effect deletes it and makes the real panel visible again.
    m_panel->setGraphicsEffect(nullptr);
    update();
}

// The first call wins: complete() refuses a second result, so a repeated or nested call returns at
// once. The layer leaves the filter and the list and hides before focus goes back, so that the
// restored focus is not taken for an escape from the top layer. Deletion is deferred, so slots of
// finished() still have a live layer.
void ModalLayer::finish(const QVariant &result)
{
    if (!m_result.complete(result))
        return;
    endPopIn();
    qApp->removeEventFilter(this);
    layers().removeAll(this);
    hide();
    if (m_previousFocus && m_previousFocus->isVisible())
        m_previousFocus->setFocus();
    Q_EMIT finished(result);
    deleteLater();
}

// Does not look at the dismissible option itself; the key and mouse handlers check it before
// calling.
void ModalLayer::dismiss()
{
    finish(QVariant());
}

QCoro::Task<QVariant> ModalLayer::result()
{
    // Copies share one state, and this one lives in the coroutine, so the wait can outlast the
    // layer, which deletes itself after finishing.
    const Completion<QVariant> done = m_result;
    co_return co_await done.wait();
}

// Takes the nearest widget marked as an overlay host, starting with the widget itself. A null
// widget gives null.
QWidget *ModalLayer::hostFor(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property("queltoOverlayHost").toBool())
            return w;
    }
    return widget ? widget->window() : nullptr;
}

QList<ModalLayer *> ModalLayer::openLayers(const QWidget *host)
{
    QList<ModalLayer *> result;
    for (const QPointer<ModalLayer> &layer : layers())
        if (layer && (!host || layer->m_host == host))
            result.append(layer);
    return result;
}

ModalLayer *ModalLayer::topLayer()
{
    const auto &open = layers();
    return open.isEmpty() ? nullptr : open.last().data();
}

// Returning false lets an event through, true swallows it. The host and content cases apply to any
// layer, the keyboard guard below just to the visible top one.
bool ModalLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize) {
        setGeometry(m_host->rect());
        place();
        return false;
    }
    if (watched == m_content && event->type() == QEvent::LayoutRequest) {
        // After the content's layout has taken the request in.
        QMetaObject::invokeMethod(this, &ModalLayer::place, Qt::QueuedConnection);
        return false;
    }
    // Keyboard input and focus stay inside the top layer of this window.
    if (topLayer() != this || !isVisible())
        return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::FocusIn && type != QEvent::KeyPress && type != QEvent::KeyRelease
        && type != QEvent::ShortcutOverride)
        return false;
    auto *target = qobject_cast<QWidget *>(watched);
    // Widgets in other windows, such as popup menus and separate dialogs, keep their input.
    if (!target || target == this || isAncestorOf(target) || target->window() != window())
        return false;
    if (type == QEvent::FocusIn) {
        // Queued, so that the focus change under way completes before focus is pulled back.
        QMetaObject::invokeMethod(this, &ModalLayer::focusPanel, Qt::QueuedConnection);
        return false;
    }
    if (type == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Escape dismisses the layer even when a widget behind it had the focus. The layer is
        // still alive afterwards, as its deletion is deferred.
        if (key->key() == Qt::Key_Escape && m_options.dismissible)
            dismiss();
    }
    return true;
}

// Values above 1 are clamped, so 1.5 paints solid black.
QColor ModalLayer::scrimColour() const
{
    if (m_options.scrimOpacity < 0)
        return QColor::fromRgba(VelmoraPalette::kScrim);
    QColor black = QColor::fromRgba(KitStyle::kBlack);
    black.setAlphaF(float(std::clamp(m_options.scrimOpacity, 0.0, 1.0)));
    return black;
}

void ModalLayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_popIn) {
        painter.fillRect(rect(), scrimColour());
        return;
    }
    // Fade for the scrim and the panel; the panel's scale runs 0.95 -> 1.0 with an overshoot.
    const double t = m_popInProgress;
    QColor scrim = scrimColour();
    scrim.setAlphaF(float(scrim.alphaF() * t));
    painter.fillRect(rect(), scrim);
    // The curve passes 1 before settling: at t = 0.5 it gives about 1.09, so the scale is about
    // 1.004, and at t = 1 it is exactly 1.
    const double scale = 0.95 + 0.05 * QEasingCurve(QEasingCurve::OutBack).valueForProgress(t);
    const QRectF target = m_panel->geometry();
    const QPointF centre = target.center();
    painter.setOpacity(std::clamp(t, 0.0, 1.0));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving the origin to the panel's centre and back makes the picture grow from its middle, not
    // from the layer's top left corner.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    painter.drawPixmap(target, m_popInPicture, QRectF(m_popInPicture.rect()));
}

void ModalLayer::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // Presses that the panel's own widgets ignore also arrive here, so the position decides
    // whether the scrim was hit.
    if (m_options.dismissible && !m_panel->geometry().contains(event->position().toPoint()))
        dismiss();
}

void ModalLayer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Accepted even when the layer cannot be dismissed, so that Escape does not travel on to
        // the host.
        event->accept();
        if (m_options.dismissible)
            dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

// In a host of 1000 x 800, a dialog with maxWidth 640 that needs 300 in height gets 640 x 300 at
// (180, 250). A sheet that needs 900 is cut to 720 by the fraction 0.9 and sits at y = 80, with
// the rest reached by scrolling.
void ModalLayer::place()
{
    if (!m_host)
        return;
    const QSize area = m_host->size();
    const bool sheet = m_options.kind == Kind::Sheet;
    int width = area.width();
    if (m_options.maxWidth > 0)
        width = std::min(width, m_options.maxWidth);
    if (!sheet)
        width = std::min(width, std::max(0, area.width() - 2 * kDialogInset));
    // What the panel needs: its content at this width plus whatever the panel adds around it
    // (margins, the drag handle, spacing, frame), taken from the panel's own layout.
    int wanted = m_panelLayout->totalMinimumSize().height();
    // The search stops at direct children, so a scroll area inside the content is not picked up by
    // mistake.
    if (auto *scroll = m_panel->findChild<QScrollArea *>(QStringLiteral("modalScroll"), Qt::FindDirectChildrenOnly)) {
        if (QWidget *inner = scroll->widget()) {
            // Measured as wide as it is beside a scroll bar: a text that just fits one line at the
            // full width would otherwise wrap once the bar shows, and the bar would stay for good.
            const int narrow = std::max(1, width - scroll->verticalScrollBar()->sizeHint().width());
            const int height = inner->hasHeightForWidth()
                ? std::max(inner->heightForWidth(width), inner->heightForWidth(narrow))
                : inner->sizeHint().height();
            // The layout's minimum already counts the scroll area's small minimum, which is
            // swapped for the content's height: 120 in all, 70 of it for the scroll area, and
            // content of 300 give 350.
            wanted += std::max(height, inner->minimumSizeHint().height()) - scroll->minimumSizeHint().height();
        }
    }
    const int limit = sheet ? int(area.height() * m_options.maxHeightFraction)
                            : std::max(0, area.height() - 2 * kDialogInset);
    const int height = std::min(wanted, limit);
    const int x = (area.width() - width) / 2;
    const int y = sheet ? area.height() - height : (area.height() - height) / 2;
    m_panel->setGeometry(x, y, width, height);
}

// Also called through the event queue, by which time the layer may have finished or been hidden.
// Focus that is already inside stays where it is.
void ModalLayer::focusPanel()
{
    if (isFinished() || !isVisible())
        return;
    QWidget *focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus))
        return;
    // The widget the content names (a text field), else the first widget that takes keyboard
    // focus, else the layer itself (which handles Escape).
    QWidget *first = nullptr;
    if (m_content && m_content->focusProxy() && m_content->focusProxy()->isEnabled()) {
        first = m_content->focusProxy();
    } else if (m_content) {
        const auto children = m_content->findChildren<QWidget *>();
        for (QWidget *child : children) {
            // Widgets that take focus by click alone are passed over, as are hidden and disabled
            // ones.
            if (child->isVisibleTo(this) && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus)) {
                first = child;
                break;
            }
        }
    }
    if (first)
        first->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
}

}  // namespace quelto
