#pragma once

#include <QList>
#include <QObject>
#include <QVariantMap>

namespace quelto {

class ScreenHost;

// What the private and the group conversation states have in common, without widgets: the loaded
// messages (oldest first), whether the page is open and shown, and the signals the message list
// and the composer follow.
class ConversationState : public QObject {
    Q_OBJECT
public:
    // Opened, not yet closed, and still shown by the host.
    bool isShown() const;
    // Oldest first.
    const QList<QVariantMap> &messages() const { return m_messages; }
    // Whether a server frame is being handled: what it changes comes in bursts (thousands of
    // frames from one socket notification), so the list and the page take it once per turn of the
    // event loop; a change the user made is drawn at once.
    bool isHandlingFrame() const { return m_handlingFrames > 0; }

Q_SIGNALS:
    // Any field changed (one emission per state change).
    void changed();
    // The whole list was replaced or several rows changed at once.
    void messagesReset();
    // One row appeared at `index` (the list already holds it).
    void messageInserted(int index);
    // `count` rows appeared one after the other from `first` on (the list already holds them).
    void messagesInserted(int first, int count);
    // The row at `index` changed in place (status, reactions, text, pin).
    void messageUpdated(int index);
    // The row at `index` looks different while its record did not change (its picture or video
    // told its size): the list measures it again.
    void messageLookChanged(int index);
    // The row that was at `index` is gone.
    void messageRemoved(int index);
    // The `count` rows that were at [first, first + count) are gone together.
    void messagesRemoved(int first, int count);
    // The composer should take the focus (after the current frame).
    void composerFocusRequested();
    // A picture or video of a bubble changed how it looks (repaint only).
    void mediaRepaintRequested();

protected:
    ConversationState(ScreenHost &host, QObject *parent);

    void _stateChanged() { Q_EMIT changed(); }

    // Marks the handling of one server frame (see isHandlingFrame).
    class FrameScope {
    public:
        explicit FrameScope(ConversationState &state) : m_state(state) { ++m_state.m_handlingFrames; }
        ~FrameScope() { --m_state.m_handlingFrames; }
        FrameScope(const FrameScope &) = delete;
        FrameScope &operator=(const FrameScope &) = delete;

    private:
        ConversationState &m_state;
    };

    ScreenHost &m_host;
    bool m_opened = false;
    bool m_disposed = false;
    QList<QVariantMap> m_messages;

private:
    int m_handlingFrames = 0;
};

}  // namespace quelto
