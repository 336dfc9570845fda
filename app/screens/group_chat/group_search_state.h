#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace quelto {

// The search over a group's loaded messages: whether the bar is open, the query (trimmed and
// lower-cased), the ids of the matching messages (oldest first) and the one shown now. A message
// matches when its text or its sender's name holds the query.
class GroupSearch : public QObject {
    Q_OBJECT
public:
    // What the search needs of its page.
    struct Hooks {
        // The loaded messages, oldest first.
        std::function<const QList<QVariantMap> &()> messages;
        // Scrolls to the message with this id and outlines it.
        std::function<QCoro::Task<void>(QString id)> jumpTo;
        // One change of what the page shows.
        std::function<void()> changed;
        // Runs the step after the current frame while the page is still shown.
        std::function<void(std::function<void()>)> afterNextFrame;
    };

    GroupSearch(Hooks hooks, QObject *parent = nullptr);

    bool isOpen() const { return m_open; }
    const QString &query() const { return m_query; }
    const QStringList &matchIds() const { return m_matchIds; }
    int index() const { return m_index; }
    // "2/3" while a query is set, else empty.
    QString counterText() const;

    // Opens the bar with the field's text and asks for the focus after the frame.
    void open(const QString &fieldText = QString());
    // Closes the bar, emptying the field and forgetting the query.
    void close();
    // The field's text changed: the matches follow and the newest is shown.
    void setQuery(const QString &text);
    // Counts the matches again over the loaded messages, keeping the shown one where it still
    // matches (else the newest); no change signal.
    void recalculate();
    // Counts again and reports whether the matches or the shown one moved.
    bool refresh();
    // The next (older to newer, wrapping) or previous match.
    QCoro::Task<void> next(bool forward);
    QCoro::Task<void> jumpToCurrent();

Q_SIGNALS:
    // The search field should be emptied and lose the focus / take it.
    void fieldCleared();
    void focusRequested();

private:
    Hooks m_hooks;
    bool m_open = false;
    QString m_query;
    QStringList m_matchIds;
    int m_index = -1;
};

}  // namespace quelto
