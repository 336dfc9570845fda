#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace quelto {

// One round call button as it should look and act.
struct CallActionSpec {
    QString key;  // the button's object name
    QString icon;
    QString label;
    QString tooltip;
    std::optional<QString> stateText;
    std::optional<bool> toggled;
    bool active = false;  // gold, as a switched-off microphone or camera
    QColor color;         // the circle when not active
    std::function<void()> onPressed;

    bool operator==(const CallActionSpec &other) const
    {
        return key == other.key && icon == other.icon && label == other.label && tooltip == other.tooltip
               && stateText == other.stateText && toggled == other.toggled && active == other.active
               && color == other.color;
    }
};

// A 64 px circle with its icon, a label under it and an optional state text. For accessibility it
// is one button: the label (line breaks as blanks) is its name, the state text its value, the
// tooltip its description, and it is checkable with the toggled state when that is set.
class CallActionButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CallActionButton(QWidget *parent = nullptr);
    explicit CallActionButton(CallActionSpec spec, QWidget *parent = nullptr);

    void setSpec(CallActionSpec spec);
    const CallActionSpec &spec() const { return m_spec; }
    // The circle's colour now (moves over 160 ms after a change).
    QColor circleColor() const { return m_circle; }
    QRect circleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _applyColours(bool animate);

    CallActionSpec m_spec;
    QColor m_circle;
    QColor m_border;
    qreal m_borderWidth = 1;
    QVariantAnimation *m_animation;
    bool m_hovered = false;
    bool m_placed = false;
};

// The buttons of a running call: microphone, camera (video calls) and hang up, flowing in centred
// rows at most 480 wide; as many per row as fit at the user's text scale, else at most two.
class CallControls : public QWidget {
    Q_OBJECT
public:
    explicit CallControls(QWidget *parent = nullptr);

    // The three buttons' specs for these inputs, in order.
    static QList<CallActionSpec> specs(bool microphoneEnabled, bool cameraEnabled, bool isVideo,
                                       std::function<void()> onToggleMicrophone = {},
                                       std::function<void()> onToggleCamera = {},
                                       std::function<void()> onHangUp = {});

    void setState(bool microphoneEnabled, bool cameraEnabled, bool isVideo);
    // A call without a microphone shows its button crossed out, "Недоступен" and disabled.
    void setMicrophoneAvailable(bool available);
    bool microphoneAvailable() const { return m_microphoneAvailable; }
    // The microphone button of a call that has none.
    static CallActionSpec unavailableMicrophone();
    std::function<void()> onToggleMicrophone;
    std::function<void()> onToggleCamera;
    std::function<void()> onHangUp;

    bool microphoneEnabled() const { return m_microphoneEnabled; }
    bool cameraEnabled() const { return m_cameraEnabled; }
    bool isVideo() const { return m_isVideo; }
    QList<CallActionButton *> buttons() const;
    int columns() const { return m_columns; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _rebuild();
    void _place();
    // Lays the buttons out for `width`; gives the height they take.
    int _layout(int width, bool apply);

    bool m_microphoneEnabled = true;
    bool m_microphoneAvailable = true;
    bool m_cameraEnabled = true;
    bool m_isVideo = false;
    bool m_built = false;
    int m_columns = 1;
    QList<QPointer<CallActionButton>> m_buttons;
};

// The control row's columns for `buttons` buttons in `width`, at the text scale (clamped to
// 1.0 … 1.6): all in one row when they fit, else at most two per row.
int callControlColumns(qreal width, qreal textScale, int buttons);
// The width of each button for that many columns.
qreal callControlWidth(qreal width, int columns);

// Lays out round call buttons: the columns for `width` and each button's rectangle, in centred
// rows with 12 px between them. Gives the height they take.
int layoutCallButtons(const QList<CallActionButton *> &buttons, int width, bool apply, int *columns = nullptr);

}  // namespace quelto
