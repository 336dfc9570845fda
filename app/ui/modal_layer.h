#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "ui/completion.h"

class QFrame;
class QVBoxLayout;

namespace quelto {

// A modal layer inside the window: a dimmed scrim over the whole host widget and a panel on it,
// either a bottom sheet (at the bottom, centred, at most a share of the height) or a dialog (in
// the middle). Keyboard focus starts on the content's focus proxy (its text field) when it names
// one, else on its first focusable widget. While it is the top layer, keyboard focus stays inside its panel and the scrim takes
// every click outside it. It ends once, with a result: through finish(), or dismissed (invalid
// result) by Escape or a click on the scrim when dismissible, or when its host goes away. It then
// deletes itself.
class ModalLayer : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Sheet, Dialog };

    struct Options {
        Kind kind = Kind::Sheet;
        double maxHeightFraction = 0.9;
        int maxWidth = 640;  // 0: the whole width of the host
        bool dragHandle = true;
        bool dismissible = true;
        QColor background;  // invalid: the theme's surface colour
        double scrimOpacity = -1;  // below 0: the theme's scrim; otherwise black at this opacity
        bool popIn = false;        // the panel fades in and grows from 95 % with a slight overshoot
    };

    static constexpr int kPopInMs = 220;

    ModalLayer(QWidget *host, Options options);
    ~ModalLayer() override;

    // The widget shown in the panel (below the drag handle); the layer takes ownership.
    void setContent(QWidget *content);
    QFrame *panel() const { return m_panel; }
    QWidget *content() const { return m_content; }

    // Shows the layer over its host and focuses the panel.
    void open();
    void finish(const QVariant &result);
    void dismiss();
    bool isFinished() const { return m_result.isDone(); }
    bool isPoppingIn() const { return m_popIn != nullptr; }
    Completion<QVariant> completion() const { return m_result; }
    QCoro::Task<QVariant> result();

    // The widget a layer opened from `widget` covers: the root screen when `widget` is inside one,
    // else its window.
    static QWidget *hostFor(QWidget *widget);
    // The layers currently open over `host`, bottom first.
    static QList<ModalLayer *> openLayers(const QWidget *host = nullptr);
    static ModalLayer *topLayer();

Q_SIGNALS:
    void finished(const QVariant &result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void place();
    void focusPanel();
    void startPopIn();
    void endPopIn();
    QColor scrimColour() const;

    QPointer<QWidget> m_host;
    Options m_options;
    QFrame *m_panel;
    QVBoxLayout *m_panelLayout;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_previousFocus;
    Completion<QVariant> m_result;
    // While popping in, the panel is drawn by the layer from a picture of it (the real one stays
    // in place, transparent, so focus and clicks already work).
    QPointer<QVariantAnimation> m_popIn;
    QPixmap m_popInPicture;
    double m_popInProgress = 1.0;
};

}  // namespace quelto
