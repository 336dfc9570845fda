/*
 * Runs a queue of notices with at most one current. show() displays a notice at once or queues it;
 * the timer, a click on its action or a hide call ends it through dismissCurrent(), which never
 * advances the queue itself, so callers follow it with showNext() where the next notice is due.
 * m_current is set before the bar is built and emptied before hidden is emitted, so slots see the
 * notice already gone. Event filters on the area and on the widgets to keep clear run place()
 * again, which renews the bar's geometry and stacking.
 */
#include "ui/snack_bar_host.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <limits>

#include "theme/kit_style.h"
#include "theme/velmora_palette.h"
#include "ui/modal_layer.h"
#include "widgets/elided_text.h"

namespace quelto {
namespace {
constexpr int kFloatingMargin = 16;
constexpr int kFloatingMaxWidth = 640;
constexpr int kClearGap = 8;  // between a bar and the widget it keeps clear of
// The most of a notice's text a bar shows: a few lines at any width; the rest is cut.
constexpr qsizetype kShownTextLength = 300;

// Lightness of exactly 0.6 still counts as dark: white (1.0) gets kOnAccent, black (0.0) gets
// kOnSurface.
QColor readableOn(const QColor &background)
{
    return background.lightnessF() > 0.6 ? QColor::fromRgba(VelmoraPalette::kOnAccent)
                                          : QColor::fromRgba(VelmoraPalette::kOnSurface);
}
}  // namespace

// The area is also the QObject parent, which is how of() finds the host among a widget's direct
// children. The clock is kept by reference and must outlive the host.
SnackBarHost::SnackBarHost(QWidget *area, const Clock &clock) : QObject(area), m_area(area), m_clock(clock)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SnackBarHost::checkTime);
    if (m_area)
        m_area->installEventFilter(this);
}

SnackBarHost::~SnackBarHost()
{
    // The bar is a child of the area, not of the host, so it would outlive a host deleted alone.
    // The QPointer is null when the area has already destroyed it.
    if (m_bar)
        delete m_bar.data();
}

int SnackBarHost::show(SnackBarRequest request)
{
    Item item{m_nextId++, std::move(request)};
    const int id = item.id;
    if (item.request.replaceCurrent) {
        while (!m_queue.isEmpty()) {
            const Item dropped = m_queue.takeFirst();
            Q_EMIT hidden(dropped.id, dropped.request.text, HideReason::Replaced);
        }
        dismissCurrent(HideReason::Replaced);
    }
    // Tested only now, since a slot on hidden may have shown another notice during the
    // replacement; this one then waits behind it.
    if (m_current)
        m_queue.append(std::move(item));
    else
        display(std::move(item));
    return id;
}

void SnackBarHost::hideCurrent()
{
    if (!m_current)
        return;
    dismissCurrent(HideReason::Hidden);
    showNext();
}

void SnackBarHost::hide(int id)
{
    if (m_current && m_current->id == id) {
        hideCurrent();
        return;
    }
    for (int i = 0; i < m_queue.size(); ++i) {
        if (m_queue[i].id == id) {
            const Item dropped = m_queue.takeAt(i);
            Q_EMIT hidden(dropped.id, dropped.request.text, HideReason::Hidden);
            return;
        }
    }
}

void SnackBarHost::clear()
{
    while (!m_queue.isEmpty()) {
        const Item dropped = m_queue.takeFirst();
        Q_EMIT hidden(dropped.id, dropped.request.text, HideReason::Cleared);
    }
    dismissCurrent(HideReason::Cleared);
}

void SnackBarHost::checkTime()
{
    if (!m_current || m_current->request.persistent)
        return;
    // A 4000 ms notice shown at clock 10000 has its deadline at 14000: at 13990 the timer is set
    // again for 10 ms, at 14000 the notice goes.
    const qint64 left = m_deadlineMs - m_clock.nowMillis();
    if (left > 0) {
        // Woken early (or the clock was set back): wait for the rest.
        m_timer.start(int(std::min<qint64>(left, std::numeric_limits<int>::max())));
        return;
    }
    dismissCurrent(HideReason::Timeout);
    showNext();
}

QStringList SnackBarHost::queuedTexts() const
{
    QStringList texts;
    for (const Item &item : m_queue)
        texts.append(item.request.text);
    return texts;
}

bool SnackBarHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        place();
    } else if (watched != m_area) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            place();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void SnackBarHost::keepClearOf(QWidget *widget)
{
    if (!widget || m_keepClear.contains(widget))
        return;
    // Entries of destroyed widgets have turned null; they are swept out here, whenever a new
    // widget is added.
    m_keepClear.removeAll(nullptr);
    m_keepClear.append(widget);
    widget->installEventFilter(this);
    place();
}

SnackBarHost *SnackBarHost::of(const QWidget *widget)
{
    // Starts at the widget itself and climbs, so the nearest enclosing area with a host wins.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *host = w->findChild<SnackBarHost *>(QString(), Qt::FindDirectChildrenOnly))
            return host;
    }
    return nullptr;
}

void SnackBarHost::display(Item item)
{
    // Must come first: place() reads the floating flag from m_current, and buildBar() takes from
    // it the id that the action button checks.
    m_current = std::move(item);
    if (m_area) {
        m_bar = buildBar(m_current->request);
        place();
        m_bar->show();
        stackUnderLayers();
    }
    if (!m_current->request.persistent) {
        // A negative duration becomes 0, so the notice goes at the next turn of the event loop.
        // Without an area there is no bar, but the notice still runs its time.
        const int duration = std::max(0, m_current->request.durationMs);
        m_deadlineMs = m_clock.nowMillis() + duration;
        m_timer.start(duration);
    }
    Q_EMIT shown(m_current->id, m_current->request.text);
}

void SnackBarHost::dismissCurrent(HideReason reason)
{
    m_timer.stop();
    if (!m_current)
        return;
    const Item item = std::move(*m_current);
    m_current.reset();
    if (m_bar) {
        m_bar->hide();
        // Deleted later because this may run inside the clicked signal of the bar's own button.
        // Clearing m_bar at once keeps place() off the old bar.
        m_bar->deleteLater();
        m_bar = nullptr;
    }
    Q_EMIT hidden(item.id, item.request.text, reason);
}

void SnackBarHost::showNext()
{
    // Ends as soon as a notice is current, whether displayed here or shown by a slot on hidden
    // while an outdated one was dropped.
    while (!m_current && !m_queue.isEmpty()) {
        Item next = m_queue.takeFirst();
        if (next.request.stillApplies && !next.request.stillApplies()) {
            Q_EMIT hidden(next.id, next.request.text, HideReason::Outdated);
            continue;
        }
        display(std::move(next));
    }
}

void SnackBarHost::place()
{
    if (!m_bar || !m_area)
        return;
    const bool floating = m_current && m_current->request.floating;
    const int areaWidth = m_area->width();
    int width = areaWidth;
    int x = 0;
    int bottomGap = 0;
    if (floating) {
        // An area 1000 wide gives a bar of 640 at x 180; one 400 wide gives 368 at x 16.
        width = std::min(kFloatingMaxWidth, std::max(0, areaWidth - 2 * kFloatingMargin));
        x = (areaWidth - width) / 2;
        bottomGap = kFloatingMargin;
    }
    // The word-wrapped text makes the height depend on the width, so the width has to be settled
    // first.
    const int wanted = m_bar->hasHeightForWidth() ? m_bar->heightForWidth(width) : m_bar->sizeHint().height();
    const int height = std::max(wanted, m_bar->minimumHeight());
    // Above whatever must stay clear, when it is shown in the area.
    int bottom = m_area->height() - bottomGap;
    for (const QPointer<QWidget> &clear : std::as_const(m_keepClear)) {
        // The ancestor test also guards mapTo() below, which requires the area to be a parent of
        // the widget.
        if (!clear || !clear->isVisible() || clear->window() != m_area->window() || !m_area->isAncestorOf(clear))
            continue;
        // With a field at y 700 in an area 800 high, the bar's bottom moves up to 692, and a bar
        // 48 high sits at y 644. Of several widgets the highest one decides.
        const int top = clear->mapTo(m_area, QPoint(0, 0)).y();
        if (top < m_area->height())
            bottom = std::min(bottom, top - kClearGap);
    }
    m_bar->setGeometry(x, std::max(0, bottom - height), width, height);
    stackUnderLayers();
}

void SnackBarHost::stackUnderLayers()
{
    if (!m_bar)
        return;
    m_bar->raise();
    // Over the pages, under the first sheet or dialog open over the same area.
    for (ModalLayer *layer : ModalLayer::openLayers(m_area)) {
        // stackUnder() works only between siblings, and the bar's parent is the area.
        if (layer->parentWidget() == m_area) {
            m_bar->stackUnder(layer);
            return;
        }
    }
}

QFrame *SnackBarHost::buildBar(const SnackBarRequest &request)
{
    auto *bar = new QFrame(m_area);
    bar->setObjectName(QStringLiteral("snackBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    const QColor background =
        request.background.isValid() ? request.background : QColor::fromRgba(VelmoraPalette::kContainer);
    const QColor foreground = request.foreground.isValid() ? request.foreground : readableOn(background);
    bar->setStyleSheet(KitStyle::snackBar(background, foreground, request.floating));
    bar->setMinimumHeight(48);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(12);
    if (request.content) {
        if (QWidget *content = request.content(bar))
            layout->addWidget(content, 1);
    } else {
        if (!request.icon.isEmpty()) {
            auto *icon = new QLabel(request.icon, bar);
            // Markup in a notice shows as typed instead of being detected as rich text.
            icon->setTextFormat(Qt::PlainText);
            icon->setObjectName(QStringLiteral("snackBarIcon"));
            layout->addWidget(icon);
        }
        // Only the start of a long notice is laid out: a word-wrapped label measures all of its
        // text on every layout.
        auto *label = new QLabel(previewPrefix(request.text, kShownTextLength), bar);
        label->setObjectName(QStringLiteral("snackBarText"));
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label, 1);
    }
    if (!request.actionLabel.isEmpty()) {
        auto *action = new QPushButton(request.actionLabel, bar);
        action->setObjectName(QStringLiteral("snackBarAction"));
        action->setCursor(Qt::PointingHandCursor);
        // Ids start at 1, so 0 matches no notice. The id ties the button to its own notice: a
        // click arriving when another is current does nothing.
        const int id = m_current ? m_current->id : 0;
        connect(action, &QPushButton::clicked, this, [this, id] {
            if (!m_current || m_current->id != id)
                return;
            // Copied out because dismissCurrent() empties m_current. The callback runs before
            // showNext(), so a notice it shows comes ahead of those already queued.
            std::function<void()> onAction = m_current->request.onAction;
            dismissCurrent(HideReason::Action);
            if (onAction)
                onAction();
            showNext();
        });
        layout->addWidget(action);
    }
    return bar;
}

}  // namespace quelto
