#pragma once

#include <QList>
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "base/clock.h"
#include "ui/snack_bar.h"

class QWidget;

namespace quelto {

// Shows snack bars at the bottom of one widget (the root window's area), one at a time: a new
// notice waits until the shown one is gone, unless it asks to replace it. A notice goes away when
// its time is up (never, when persistent), when its action is used, or when it is hidden.
//
// Bars sit under the modal layers open over the same area (a notice never covers a dialog), and
// a queued notice that no longer applies when its turn comes (SnackBarRequest::stillApplies) is
// dropped. Time is read from a Clock, so tests can move it.
//
// A screen can ask the host to keep a widget clear (the field the user types into): while that
// widget is shown in the area, bars sit above it instead of over it.
class SnackBarHost : public QObject {
    Q_OBJECT
public:
    enum class HideReason { Timeout, Action, Hidden, Replaced, Cleared, Outdated };
    Q_ENUM(HideReason)

    explicit SnackBarHost(QWidget *area, const Clock &clock = SystemClock::instance());
    ~SnackBarHost() override;

    // Returns the notice's id.
    int show(SnackBarRequest request);
    // Hides the shown notice; the next queued one follows.
    void hideCurrent();
    // Hides notice `id` if it is shown, or drops it from the queue.
    void hide(int id);
    // Hides the shown notice and drops the queue.
    void clear();
    // Reads the clock: hides the shown notice once its time is up and shows the next. The host's
    // own timer calls it; tests on a manual clock call it after moving the clock.
    void checkTime();

    bool isShowing() const { return m_current.has_value(); }
    int currentId() const { return m_current ? m_current->id : 0; }
    QString currentText() const { return m_current ? m_current->request.text : QString(); }
    const SnackBarRequest *currentRequest() const { return m_current ? &m_current->request : nullptr; }
    QStringList queuedTexts() const;
    QFrame *currentBar() const { return m_bar; }
    QWidget *area() const { return m_area; }

    // Keeps bars above `widget` while it is visible in the area (until it is destroyed).
    void keepClearOf(QWidget *widget);
    // The host whose area holds `widget`, or null.
    static SnackBarHost *of(const QWidget *widget);

Q_SIGNALS:
    void shown(int id, const QString &text);
    void hidden(int id, const QString &text, quelto::SnackBarHost::HideReason reason);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Item {
        int id = 0;
        SnackBarRequest request;
    };

    void display(Item item);
    void dismissCurrent(HideReason reason);
    void showNext();
    void place();
    void stackUnderLayers();
    QFrame *buildBar(const SnackBarRequest &request);

    QPointer<QWidget> m_area;
    std::optional<Item> m_current;
    QList<Item> m_queue;
    QPointer<QFrame> m_bar;
    QList<QPointer<QWidget>> m_keepClear;
    const Clock &m_clock;
    QTimer m_timer;
    qint64 m_deadlineMs = 0;
    int m_nextId = 1;
};

}  // namespace quelto
