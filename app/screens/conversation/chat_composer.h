#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <chrono>
#include <optional>

class QTimer;

class QLabel;
class QToolButton;

namespace quelto {

class TypingIndicator;
class VoiceRecordingBar;

// The composer's text field: 1 to 6 visible lines, then it scrolls. Enter without a modifier asks
// to send (also on key repeat), Escape asks to drop the reply; Shift+Enter breaks the line.
class ComposerTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxVisibleLines = 6;

    explicit ComposerTextEdit(QWidget *parent = nullptr);
    int visibleLines() const;

Q_SIGNALS:
    void sendRequested();
    void escapePressed();
    void tapped();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The text's lines at the field's width, counted up to one past `cap`.
    int _wrappedLines(int cap) const;
    void fitHeight();
};

// The quoted message over the input bar while a reply is being written.
class ReplyPreviewStrip : public QWidget {
    Q_OBJECT
public:
    explicit ReplyPreviewStrip(QWidget *parent = nullptr);
    // Shows the strip for `message`, or hides it for none.
    void setReplyTarget(const std::optional<QVariantMap> &message, const QString &currentUser);
    QString label() const { return m_label; }
    QString text() const { return m_text; }
    QToolButton *closeButton() const { return m_close; }

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    QString m_text;
    QToolButton *m_close;
};

// The input area under the message list: the peer's typing line, the reply preview and the input
// bar (attachment, text field with its emoji button, send or record). It shows what it is told and
// reports what the user does; sending, replying and recording are the screen state's.
class ChatComposer : public QWidget {
    Q_OBJECT
public:
    explicit ChatComposer(QWidget *parent = nullptr);

    ComposerTextEdit *field() const { return m_field; }
    TypingIndicator *typingIndicator() const { return m_typing; }
    ReplyPreviewStrip *replyPreview() const { return m_reply; }
    QToolButton *attachButton() const { return m_attach; }
    QToolButton *emojiButton() const { return m_emoji; }
    QToolButton *sendButton() const { return m_send; }
    QToolButton *recordButton() const { return m_record; }
    VoiceRecordingBar *recordingBar() const { return m_recordingBar; }
    QWidget *inputBar() const { return m_bar; }

    void setReplyTarget(const std::optional<QVariantMap> &message, const QString &currentUser);
    void setSendingMedia(bool sending);
    // While a voice note records, the recording row replaces the input bar (the reply preview
    // stays above it).
    void setRecording(bool recording, std::chrono::milliseconds elapsed = {});
    bool isRecording() const { return m_recording; }
    void setContactTyping(bool typing, const QString &peer);
    // Puts a text into the field without a new change report when it is already shown.
    void setText(const QString &text);
    // Whether the trailing button is the send button (else the record button).
    bool showsSendButton() const;
    // The screen shows and hides the send and record buttons itself (the group page's table).
    void setTrailingButtonsExternal(bool external) { m_trailingExternal = external; }
    // The record button shows a red stop square while a recording runs (the group page's
    // recording keeps the input bar).
    void showRecordStop(bool stop);

Q_SIGNALS:
    void textEdited(const QString &text);
    void sendRequested();
    void cancelReplyRequested();
    void emojiToggleRequested();
    void attachRequested();
    void recordRequested();
    // The record button held down (a long press; moving or releasing it afterwards does nothing).
    void recordLongPressed();
    void recordingCancelRequested();
    void recordingSendRequested();
    void fieldTapped();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateTrailingButton();

    TypingIndicator *m_typing;
    ReplyPreviewStrip *m_reply;
    ComposerTextEdit *m_field;
    QToolButton *m_attach;
    QToolButton *m_emoji;
    QToolButton *m_send;
    QToolButton *m_record;
    QWidget *m_attachProgress;
    QWidget *m_bar;
    VoiceRecordingBar *m_recordingBar;
    QTimer *m_recordHold;
    bool m_recordHeld = false;
    bool m_sendingMedia = false;
    bool m_trailingExternal = false;
    bool m_recordStop = false;
    bool m_recording = false;
};

}  // namespace quelto
