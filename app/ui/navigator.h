#pragma once

#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class QStackedLayout;

namespace quelto {

// A page (or a widget inside it) that wants a say before the window's back action pops it: it
// returns true when it dealt with the request itself and the page stays (a panel closed).
class BackRequestHandler {
public:
    virtual ~BackRequestHandler() = default;
    virtual bool interceptBackRequest() = 0;
};

// The page stack of the root window. Only the top page is visible. The navigator owns its pages:
// a page that leaves the stack is hidden, its close callback runs with the page's result (an
// invalid QVariant when it was removed, replaced or destroyed rather than popped with a value) and
// it is deleted later. A page that is deleted by someone else leaves the stack the same way.
// Every page gets exactly one close callback call, whatever closed it.
class Navigator : public QWidget {
    Q_OBJECT
public:
    using ClosedCallback = std::function<void(const QVariant &result)>;

    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // Puts `page` on top. `name` is the page's route name (kept as a property; findPage looks
    // pages up by it).
    void push(QWidget *page, const QString &name = {}, ClosedCallback onClosed = {});
    // Pushes and waits until the page closes by any means; gives its result.
    QCoro::Task<QVariant> pushAndWait(QWidget *page, const QString &name = {});

    // Pops the top page with `result`. Returns false (and does nothing) when the stack is empty.
    bool pop(const QVariant &result = {});
    // Pops the top page unless it is the last one (the back action of the window: Alt+Left).
    bool maybePop(const QVariant &result = {});
    // Closes `page` wherever it is in the stack with `result`. False when it is not in the stack.
    bool close(QWidget *page, const QVariant &result = {});
    bool remove(QWidget *page) { return close(page, {}); }
    // Puts `newPage` where `oldPage` is; `oldPage` closes without a result.
    bool replace(QWidget *oldPage, QWidget *newPage, const QString &name = {}, ClosedCallback onClosed = {});
    // Replaces the top page (pushes when the stack is empty).
    void pushReplacement(QWidget *page, const QString &name = {}, ClosedCallback onClosed = {});
    // Closes every page from the top down while `keep` says no, then pushes `page` (or nothing).
    void popUntil(const std::function<bool(QWidget *)> &keep);
    // Closes all pages and pushes `page` as the only one.
    void resetTo(QWidget *page, const QString &name = {}, ClosedCallback onClosed = {});

    QWidget *top() const;
    QList<QWidget *> pages() const;  // bottom first
    int depth() const { return int(m_entries.size()); }
    bool contains(const QWidget *page) const { return indexOf(page) >= 0; }
    QWidget *findPage(const QString &name) const;  // the topmost page of that name
    static QString pageName(const QWidget *page);

Q_SIGNALS:
    // After the page has left the stack and its callback has run.
    void pageClosed(QWidget *page, const QVariant &result);
    void currentPageChanged(QWidget *page);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Whether the top page (or a widget inside it) kept the back request for itself.
    bool topInterceptsBack() const;

private:
    struct Entry {
        QPointer<QWidget> page;
        const QWidget *key = nullptr;  // the address, still valid for lookups while being destroyed
        ClosedCallback onClosed;
        QMetaObject::Connection destroyedConnection;
    };

    int indexOf(const QWidget *page) const;
    void insertAt(int index, QWidget *page, const QString &name, ClosedCallback onClosed);
    void closeAt(int index, const QVariant &result, bool deletePage);
    void showTop();

    QStackedLayout *m_layout;
    QList<Entry> m_entries;
    QPointer<QWidget> m_shownTop;
    bool m_destroying = false;
};

}  // namespace quelto
