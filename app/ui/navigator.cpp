/*
 * Keeps a list of pages in step with a stacked layout, so that the last entry is the page on
 * screen. Pages enter through insertAt() and leave through closeAt(), and showTop() then switches
 * the display, moves focus and announces the change. Outside destruction, closing unlinks the
 * entry, shows the next page, runs the callback, emits the signal and schedules the deletion, in
 * that order, so listeners see a stack without the page. A page destroyed elsewhere takes the same
 * path, minus the deletion.
 */
#include "ui/navigator.h"

#include <QKeyEvent>
#include <QStackedLayout>

#include "ui/completion.h"

namespace quelto {
namespace {
constexpr char kPageNameProperty[] = "queltoPageName";
}

Navigator::Navigator(QWidget *parent) : QWidget(parent), m_layout(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("navigator"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    setFocusPolicy(Qt::StrongFocus);
}

Navigator::~Navigator()
{
    // Close the remaining pages top down so that each close callback still runs exactly once.
    m_destroying = true;
    while (!m_entries.isEmpty())
        closeAt(int(m_entries.size()) - 1, {}, true);
}

void Navigator::push(QWidget *page, const QString &name, ClosedCallback onClosed)
{
    insertAt(int(m_entries.size()), page, name, std::move(onClosed));
}

// The callback completes a copy that shares its state with the awaited one, so the wait ends
// whichever way the page closes.
QCoro::Task<QVariant> Navigator::pushAndWait(QWidget *page, const QString &name)
{
    Completion<QVariant> closed;
    push(page, name, [closed](const QVariant &result) { closed.complete(result); });
    co_return co_await closed.wait();
}

bool Navigator::pop(const QVariant &result)
{
    if (m_entries.isEmpty())
        return false;
    closeAt(int(m_entries.size()) - 1, result, true);
    return true;
}

bool Navigator::maybePop(const QVariant &result)
{
    if (m_entries.size() < 2)
        return false;
    return pop(result);
}

bool Navigator::close(QWidget *page, const QVariant &result)
{
    const int index = indexOf(page);
    if (index < 0)
        return false;
    closeAt(index, result, true);
    return true;
}

// Works at any depth: replacing B by D in [A, B, C] gives [A, B, D, C] and then, with index 1
// closed, [A, D, C].
bool Navigator::replace(QWidget *oldPage, QWidget *newPage, const QString &name, ClosedCallback onClosed)
{
    const int index = indexOf(oldPage);
    if (index < 0)
        return false;
    // The new page goes in first so that the stack never looks empty to the old page's callback.
    insertAt(index + 1, newPage, name, std::move(onClosed));
    closeAt(index, {}, true);
    return true;
}

void Navigator::pushReplacement(QWidget *page, const QString &name, ClosedCallback onClosed)
{
    if (m_entries.isEmpty())
        push(page, name, std::move(onClosed));
    else
        replace(top(), page, name, std::move(onClosed));
}

void Navigator::popUntil(const std::function<bool(QWidget *)> &keep)
{
    while (!m_entries.isEmpty() && !keep(top()))
        pop();
}

// The new page goes on first, so the stack is not empty in between. From [A, B] it becomes [A, B,
// C], then indexes 1 and 0 close, top down, and leave [C].
void Navigator::resetTo(QWidget *page, const QString &name, ClosedCallback onClosed)
{
    const int closing = int(m_entries.size());
    push(page, name, std::move(onClosed));
    for (int i = closing - 1; i >= 0; --i)
        closeAt(i, {}, true);
}

QWidget *Navigator::top() const
{
    return m_entries.isEmpty() ? nullptr : m_entries.last().page.data();
}

QList<QWidget *> Navigator::pages() const
{
    QList<QWidget *> result;
    for (const Entry &entry : m_entries)
        result.append(entry.page.data());
    return result;
}

QWidget *Navigator::findPage(const QString &name) const
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->page && pageName(it->page) == name)
            return it->page;
    return nullptr;
}

QString Navigator::pageName(const QWidget *page)
{
    return page ? page->property(kPageNameProperty).toString() : QString();
}

void Navigator::keyPressEvent(QKeyEvent *event)
{
    // The system back action (Alt+Left, the Back key); Escape stays with the page, whose fields and
    // composers give it their own meaning.
    if (event->key() == Qt::Key_Back || event->matches(QKeySequence::Back)) {
        // The page is asked just when there is something to go back to; the last page stays, and
        // the key goes on to the base class.
        if (depth() >= 2 && topInterceptsBack()) {
            event->accept();
            return;
        }
        if (maybePop()) {
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// The page itself is asked first, otherwise the first widget inside it that implements the
// handler. That one answer is final, and further handlers are not consulted.
bool Navigator::topInterceptsBack() const
{
    QWidget *page = top();
    if (!page)
        return false;
    if (auto *handler = dynamic_cast<BackRequestHandler *>(page))
        return handler->interceptBackRequest();
    for (QWidget *child : page->findChildren<QWidget *>())
        if (auto *handler = dynamic_cast<BackRequestHandler *>(child))
            return handler->interceptBackRequest();
    return false;
}

int Navigator::indexOf(const QWidget *page) const
{
    if (!page)
        return -1;
    // Compares the plain address because the QPointer is already null when a page's destroyed
    // signal arrives.
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].key == page)
            return i;
    return -1;
}

void Navigator::insertAt(int index, QWidget *page, const QString &name, ClosedCallback onClosed)
{
    Q_ASSERT(page);
    if (!page || contains(page))
        return;
    if (!name.isEmpty())
        page->setProperty(kPageNameProperty, name);
    Entry entry;
    entry.page = page;
    entry.key = page;
    entry.onClosed = std::move(onClosed);
    // A page deleted from outside (for example by its own deleteLater) leaves the stack as closed.
    entry.destroyedConnection = connect(page, &QObject::destroyed, this, [this, page] {
        // Looked up at that moment, since the page's position may have changed after it was
        // inserted.
        const int at = indexOf(page);
        if (at >= 0)
            closeAt(at, {}, false);
    });
    m_entries.insert(index, std::move(entry));
    // The layout's order need not match the stack's, as showTop() selects by widget and not by
    // index.
    m_layout->addWidget(page);
    showTop();
}

void Navigator::closeAt(int index, const QVariant &result, bool deletePage)
{
    Entry entry = m_entries.takeAt(index);
    // Without this, deleting the page below would report it as destroyed and start a second close.
    disconnect(entry.destroyedConnection);
    if (entry.page) {
        entry.page->hide();
        m_layout->removeWidget(entry.page);
    }
    if (!m_destroying)
        showTop();
    if (entry.onClosed)
        entry.onClosed(result);
    // For a page destroyed elsewhere, this is the address of an object being torn down, so
    // receivers can compare it but must not use it.
    if (!m_destroying)
        Q_EMIT pageClosed(const_cast<QWidget *>(entry.key), result);
    if (deletePage && entry.page) {
        // Deferred deletion lets a page close itself from its own slot. During destruction the
        // page is deleted directly, without waiting for an event loop.
        if (m_destroying)
            delete entry.page.data();
        else
            entry.page->deleteLater();
    }
}

void Navigator::showTop()
{
    QWidget *current = top();
    if (current) {
        m_layout->setCurrentWidget(current);
        current->show();
    }
    // A change below the top page leaves this equal, so neither focus nor the signal is touched.
    if (m_shownTop != current) {
        m_shownTop = current;
        // Focus already somewhere inside the page is left there, and a navigator that is not
        // visible does not take it.
        if (current && isVisible() && !current->hasFocus() && !current->isAncestorOf(focusWidget()))
            current->setFocus();
        Q_EMIT currentPageChanged(current);
    }
}

}  // namespace quelto
