#pragma once

#include "platform/webrtc/webrtc_backend.h"
#include "screens/call/call_screen_state.h"
#include "ui/navigator.h"

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <optional>

#include <QScrollArea>

class QVBoxLayout;

namespace quelto {

class CallActionButton;
class CallControls;
class CallService;
class CallerPortrait;
class VideoRendererView;
class ViewSizeReport;

// The draggable picture-in-picture preview of the call page: one's own video (mirrored), or the
// peer's while the videos are swapped, or a switched-off camera's placeholder; rounded, on black,
// with a thin gold border. A tap asks to swap, a drag moves it.
class CallPreview : public QWidget {
    Q_OBJECT
public:
    explicit CallPreview(QWidget *parent = nullptr);

    void display(webrtc::VideoRenderer *renderer, bool mirrored, bool placeholder, bool own);
    webrtc::VideoRenderer *renderer() const { return m_renderer; }
    bool isMirrored() const { return m_mirrored; }
    bool showsPlaceholder() const { return m_placeholder; }

Q_SIGNALS:
    void tapped();
    void dragged(QPointF movement);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void _makeDecoration();
    void _compose();

    QPointer<webrtc::VideoRenderer> m_renderer;
    QMetaObject::Connection m_frames;
    ViewSizeReport *m_size = nullptr;
    QImage m_under;     // the shadow
    QImage m_mask;      // the rounded outline of the picture
    QImage m_over;      // the border
    QImage m_content;   // the picture cut to the outline
    QImage m_composed;  // all of it, as painted
    bool m_dirty = true;
    bool m_mirrored = false;
    bool m_placeholder = false;
    std::optional<QPointF> m_pressAt;
    QPointF m_lastAt;
    bool m_dragging = false;
};

// The call's connected time in digits of equal width, so it does not shimmer as it counts.
class TabularClockLabel : public QWidget {
    Q_OBJECT
public:
    explicit TabularClockLabel(QWidget *parent = nullptr);
    void setText(const QString &text);
    const QString &text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal _cellWidth() const;
    QString m_text;
};

// The full-screen page of a one-to-one call. Everything it shows comes from the engine and it
// follows every change: the peer's or one's own video filling the page (or a warm dark ground with
// the blurred avatar on an audio call), the darkening gradient, the draggable preview, and a column
// with the name, the status, the link-quality chip, the protection line, the clock, the pulsing
// portrait and the accept and decline buttons of a ringing call or the call's controls. The back
// action never leaves it: it hangs up, and the call host removes the page when the call ends.
class CallScreen : public QWidget, public BackRequestHandler {
    Q_OBJECT
public:
    explicit CallScreen(CallService &calls, QWidget *parent = nullptr);
    ~CallScreen() override;

    // The back action never pops the page by itself.
    bool interceptBackRequest() override;

    CallScreenState &state() { return m_state; }
    // What the page showed at its last rebuild.
    const CallScreenView &view() const { return m_view; }
    bool isCompact() const { return m_compact; }

    VideoRendererView *fullPageVideo() const { return m_fullVideo; }
    CallPreview *preview() const { return m_preview; }
    // The preview's own rectangle in the page (its widget is a little larger for the shadow).
    QRectF previewRect() const;
    CallerPortrait *portrait() const { return m_portrait; }
    QWidget *portraitArea() const { return m_portraitArea; }
    QWidget *overlay() const { return m_scroll; }
    QLabel *nameLabel() const { return m_name; }
    QLabel *statusLabel() const { return m_status; }
    QWidget *qualityChip() const { return m_chip; }
    QLabel *qualityText() const { return m_chipText; }
    QLabel *protectionText() const { return m_protectionText; }
    // Why the call has no microphone; hidden while it has one.
    QLabel *microphoneText() const { return m_microphoneText; }
    TabularClockLabel *clockLabel() const { return m_clock; }
    CallControls *controls() const { return m_controls; }
    CallActionButton *declineButton() const { return m_decline; }
    CallActionButton *acceptButton() const { return m_accept; }
    // The blurred avatar behind an audio call (made once per picture).
    const QImage &blurredAvatar() const { return m_blurred; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _render();
    void _place();
    void _fitNotes(int available);
    void _updateAvatarBackground();
    void _onDoubleTap();

    CallService &m_calls;
    CallScreenState m_state;
    CallScreenView m_view;
    QString m_fullName;
    bool m_compact = false;
    std::optional<QByteArray> m_blurredFrom;
    QImage m_blurred;

    VideoRendererView *m_fullVideo;
    QWidget *m_gradient;
    CallPreview *m_preview;
    QScrollArea *m_scroll;
    QWidget *m_column;
    QVBoxLayout *m_columnLayout;
    QLabel *m_name;
    QLabel *m_status;
    QWidget *m_chip;
    QWidget *m_chipRow = nullptr;
    QWidget *m_clockRow = nullptr;
    QLabel *m_chipIcon;
    QLabel *m_chipText;
    QWidget *m_protection;
    QLabel *m_protectionIcon;
    QLabel *m_protectionText;
    QWidget *m_microphoneRow = nullptr;
    QLabel *m_microphoneText = nullptr;
    TabularClockLabel *m_clock;
    QWidget *m_portraitArea;
    CallerPortrait *m_portrait;
    QWidget *m_incoming;
    CallActionButton *m_decline;
    CallActionButton *m_accept;
    CallControls *m_controls;
};

}  // namespace quelto
