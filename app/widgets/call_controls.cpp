/*
 * Draws round call buttons with a label and an optional state line, and arranges them in centred
 * rows. CallControls turns its microphone, camera and video flags into a list of specs, hands each
 * to a CallActionButton matched by key, and places the buttons through layoutCallButtons(). The
 * same routine, run without applying, answers heightForWidth(), so measured and placed heights
 * agree. A button measures its own text, blends its colours when its spec changes, and reaches
 * screen readers through an accessible factory.
 */
#include "widgets/call_controls.h"

#include "platform/animation_preference.h"
#include "theme/call_style.h"
#include "theme/icon_font.h"
#include "theme/text_scale.h"
#include "theme/widgets_style.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include "widgets/plain_text.h"

namespace quelto {

namespace {

constexpr int kLabelGap = 8;
constexpr int kLabelInset = 4;  // between the widest word and the button's edges
constexpr int kStateGap = 2;
constexpr int kHighlightRadius = 16;
// Space kept free above the circle and below the last line of text: circleRect() starts this far
// down and heightForWidth() counts it twice.
constexpr int kShadow = 6;

// Measuring and painting both take their fonts from here, so the wrapped height matches what is
// drawn. A size of 12 at a text scale of 1.5 gives 18 points.
QFont labelFont(const QWidget *widget, int pointSize)
{
    QFont font = widget->font();
    font.setPointSizeF(pointSize * applicationTextScale());
    font.setWeight(QFont::DemiBold);
    return font;
}

// A label may contain line breaks for the painted button; the accessible name and the elided
// single line need it without them.
QString flatLabel(const QString &label)
{
    QString flat = label;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return flat;
}

// The button as one accessible element: name, value, description and the toggled state.
class CallActionAccessible : public QAccessibleWidget {
public:
    explicit CallActionAccessible(CallActionButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    // The cast holds because the factory below creates this object only for a CallActionButton.
    CallActionButton *button() const { return static_cast<CallActionButton *>(widget()); }

    QString text(QAccessible::Text kind) const override
    {
        const CallActionSpec &spec = button()->spec();
        switch (kind) {
        case QAccessible::Name:
            return flatLabel(spec.label);
        case QAccessible::Value:
            return spec.stateText.value_or(QString());
        case QAccessible::Description:
            return spec.tooltip;
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const std::optional<bool> toggled = button()->spec().toggled;
        // An empty `toggled` means a plain push button, while false means a toggle that is off.
        // Only the second is announced as checkable.
        state.checkable = toggled.has_value();
        state.checked = toggled.value_or(false);
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            button()->click();
    }
};

QAccessibleInterface *callActionAccessibleFactory(const QString &className, QObject *object)
{
    // The name comes from the meta-object and so includes the namespace; renaming the class or its
    // namespace must be repeated here. Null leaves the object to Qt's other factories.
    if (className == QLatin1String("quelto::CallActionButton") && object && object->isWidgetType())
        return new CallActionAccessible(static_cast<CallActionButton *>(object));
    return nullptr;
}

}  // namespace

CallActionButton::CallActionButton(QWidget *parent) : QAbstractButton(parent), m_animation(new QVariantAnimation(this))
{
    // A function-local static is initialised once, so the factory is installed once however many
    // buttons are created.
    static const bool installed = [] {
        QAccessible::installFactory(callActionAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    m_animation->setDuration(CallStyle::kAnimationMs);
    // The animation carries only a progress from 0 to 1; _applyColours() works out colours and
    // border width from it.
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    // The callback is looked up at the click, so setSpec() can replace it without a new
    // connection.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_spec.onPressed)
            m_spec.onPressed();
    });
}

CallActionButton::CallActionButton(CallActionSpec spec, QWidget *parent) : CallActionButton(parent)
{
    setSpec(std::move(spec));
}

void CallActionButton::setSpec(CallActionSpec spec)
{
    // Compared before m_spec is overwritten. Requiring m_placed makes the first spec go through in
    // full even if it equals a default one.
    const bool same = m_placed && spec == m_spec;
    const bool relabelled = spec.label != m_spec.label;
    // Stored even when it compares equal, so the newest spec's callback is the one in use.
    m_spec = std::move(spec);
    if (relabelled)
        updateGeometry();  // the width follows the widest word
    if (!m_spec.key.isEmpty())
        setObjectName(m_spec.key);
    setToolTip(plainToolTip(m_spec.tooltip));
    setAccessibleName(flatLabel(m_spec.label));
    setAccessibleDescription(m_spec.tooltip);
    setCheckable(m_spec.toggled.has_value());
    // Must follow setCheckable(), since Qt ignores setChecked() on a button that is not checkable.
    // A click flips a checkable button by itself, so this stands before the early return and puts
    // it back to what the spec says.
    setChecked(m_spec.toggled.value_or(false));
    if (same)
        return;
    // The first spec takes its colours at once, as there is no earlier look to blend from.
    _applyColours(m_placed && !systemReducesAnimations());
    m_placed = true;
    updateGeometry();
    update();
}

void CallActionButton::_applyColours(bool animate)
{
    const QColor circle = m_spec.active ? QColor(CallStyle::kGold) : m_spec.color;
    const QColor border = m_spec.active ? QColor(CallStyle::kLightGold) : QColor::fromRgba(WidgetsStyle::kCallButtonEdge);
    const qreal borderWidth = m_spec.active ? 2 : 1;
    m_animation->stop();
    // The previous run's lambda holds old target colours; left connected, it would write the same
    // fields as the new one.
    disconnect(m_animation, &QVariantAnimation::valueChanged, this, nullptr);
    if (!animate) {
        m_circle = circle;
        m_border = border;
        m_borderWidth = borderWidth;
        return;
    }
    // Starts from the values now on screen, so a change in the middle of a run continues from
    // there without a jump.
    const QColor fromCircle = m_circle;
    const QColor fromBorder = m_border;
    const qreal fromWidth = m_borderWidth;
    auto mix = [](const QColor &a, const QColor &b, qreal t) {
        return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                                a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
    };
    connect(m_animation, &QVariantAnimation::valueChanged, this, [=, this](const QVariant &value) {
        const qreal t = value.toReal();
        m_circle = mix(fromCircle, circle, t);
        m_border = mix(fromBorder, border, t);
        // Linear, like the colours: going from width 1 to 2, a progress of 0.5 gives 1.5.
        m_borderWidth = fromWidth + (borderWidth - fromWidth) * t;
        update();
    });
    m_animation->start();
}

QRect CallActionButton::circleRect() const
{
    return {(width() - CallStyle::kActionCircle) / 2, kShadow, CallStyle::kActionCircle, CallStyle::kActionCircle};
}

// Adds up what paintEvent() stacks from top to bottom: shadow space, circle, gap, wrapped label,
// then a gap and one line if there is a state text. A change to one of the two methods needs the
// same change in the other.
int CallActionButton::heightForWidth(int width) const
{
    const QFontMetrics label(labelFont(this, 12));
    int height = kShadow + CallStyle::kActionCircle + kLabelGap;
    // The 1000 is only a roomy box to wrap in; the height used is the text's own. At least 1 is
    // passed as width so that a button not yet sized still measures in a valid rectangle.
    height += label.boundingRect(QRect(0, 0, std::max(1, width), 1000), Qt::AlignHCenter | Qt::TextWordWrap, m_spec.label).height();
    if (m_spec.stateText)
        height += kStateGap + QFontMetrics(labelFont(this, 11)).height();
    return height + kShadow;
}

// The widest word of the label: lines may break between words, never inside one.
static int widestWord(const QFontMetrics &metrics, const QString &label)
{
    int widest = 0;
    // Splits at any white space, line breaks included. An empty label leaves the result at 0.
    for (const QString &word : label.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

QSize CallActionButton::sizeHint() const
{
    // The scale is held between 1.0 and 1.6, so 0.8 counts as 1.0 and 2.0 as 1.6. The label font
    // is not held this way, which is why the widest word is measured separately below.
    const int scaled = int(std::ceil(CallStyle::kActionWidth * std::clamp(applicationTextScale(), 1.0, 1.6)));
    // Wide enough for every word of the label ("Отклонить" at a large font).
    const int width = std::max(scaled, widestWord(QFontMetrics(labelFont(this, 12)), m_spec.label) + 2 * kLabelInset);
    return {width, heightForWidth(width)};
}

void CallActionButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CallActionButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CallActionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || hasFocus() || isDown()) {
        painter.setPen(Qt::NoPen);
        // A pressed button is usually hovered or focused too, so the pressed colour takes
        // precedence.
        painter.setBrush(QColor::fromRgba(isDown() ? WidgetsStyle::kCallButtonPressed : WidgetsStyle::kCallButtonHover));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kHighlightRadius, kHighlightRadius);
    }
    const QRectF circle = circleRect();
    // A soft dark shadow under the circle.
    painter.setPen(Qt::NoPen);
    // Three ellipses, larger than the circle by 6, 4 and 2 pixels on each side and set 2 pixels
    // lower. They overlap, so a translucent ink builds up towards the circle.
    for (int i = kShadow; i > 0; i -= 2) {
        painter.setBrush(QColor::fromRgba(WidgetsStyle::kCallButtonShadow));
        painter.drawEllipse(circle.translated(0, 2).adjusted(-i, -i, i, i));
    }
    painter.setBrush(m_circle);
    painter.setPen(QPen(m_border, m_borderWidth));
    // A pen is centred on its outline, so the ellipse is drawn in by half the border: with a width
    // of 2 it shrinks by 1 on each side and the stroke stays within the circle.
    painter.drawEllipse(circle.adjusted(m_borderWidth / 2, m_borderWidth / 2, -m_borderWidth / 2, -m_borderWidth / 2));
    const QColor iconColour = m_spec.active ? QColor(CallStyle::kIconOnGold) : QColor(WidgetsStyle::kCallButtonInk);
    const qreal iconSize = CallStyle::kActionIcon;
    IconFont::instance().paint(painter, m_spec.icon,
                               QRectF(circle.center().x() - iconSize / 2, circle.center().y() - iconSize / 2, iconSize, iconSize),
                               iconColour);

    const QFont label = labelFont(this, 12);
    painter.setFont(label);
    painter.setPen(QColor(WidgetsStyle::kCallButtonInk));
    // QRectF::bottom() is y plus height, without the minus one of QRect, so the label starts
    // exactly where heightForWidth() assumes.
    int top = int(circle.bottom()) + kLabelGap;
    const QFontMetrics labelMetrics(label);
    QRect labelBox;
    if (widestWord(labelMetrics, m_spec.label) > width()) {
        // Squeezed below its widest word: one line, cut with an ellipsis (the tooltip and the
        // accessible name carry it whole).
        labelBox = QRect(0, top, width(), labelMetrics.height());
        painter.drawText(labelBox, Qt::AlignHCenter,
                         labelMetrics.elidedText(flatLabel(m_spec.label), Qt::ElideRight, width()));
    } else {
        labelBox = labelMetrics.boundingRect(QRect(0, top, width(), 1000), Qt::AlignHCenter | Qt::TextWordWrap, m_spec.label);
        painter.drawText(QRect(0, top, width(), labelBox.height()), Qt::AlignHCenter | Qt::TextWordWrap, m_spec.label);
    }
    if (m_spec.stateText) {
        // The state line follows the label's real height, whether it wrapped or was cut to one
        // line.
        top += labelBox.height() + kStateGap;
        const QFont state = labelFont(this, 11);
        painter.setFont(state);
        painter.setPen(m_spec.active ? QColor(CallStyle::kGold) : QColor(CallStyle::kStateGrey));
        painter.drawText(QRect(0, top, width(), QFontMetrics(state).height()), Qt::AlignHCenter, *m_spec.stateText);
    }
}

int callControlColumns(qreal width, qreal textScale, int buttons)
{
    const qreal scale = std::clamp(textScale, 1.0, 1.6);
    const qreal spacing = CallStyle::kActionSpacing;
    // A row of n buttons has n - 1 gaps, so one spacing is added to the width before dividing. If
    // a button took 100 and a gap 20, a width of 340 would give 360 / 120 = 3.
    const int fit = int(std::floor((width + spacing) / (CallStyle::kActionWidth * scale + spacing)));
    if (fit >= buttons)
        return buttons;
    // When they do not all fit in one row, two columns are the most: four buttons with room for
    // three stand as 2 and 2 instead of 3 and 1. The lower bound keeps one column when not even
    // one button fits.
    return std::max(1, std::min(fit, 2));
}

qreal callControlWidth(qreal width, int columns)
{
    // Takes out the gaps and shares the rest: 340 with three columns and gaps of 20 gives 300 / 3
    // = 100. `columns` must be at least 1.
    return (width - (columns - 1) * CallStyle::kActionSpacing) / columns;
}

// Returns the total height and moves the buttons only when `apply` is true. An empty list gives 0
// and leaves `columnsOut` as it was.
int layoutCallButtons(const QList<CallActionButton *> &buttons, int width, bool apply, int *columnsOut)
{
    if (buttons.isEmpty())
        return 0;
    const int available = std::min(width, CallStyle::kControlsMaxWidth);
    const int columns = callControlColumns(available, applicationTextScale(), int(buttons.size()));
    if (columnsOut)
        *columnsOut = columns;
    const int buttonWidth = std::max(1, int(std::floor(callControlWidth(available, columns))));
    const int spacing = CallStyle::kActionSpacing;
    int top = 0;
    for (int start = 0; start < buttons.size(); start += columns) {
        // The last row may be shorter: three buttons in two columns make rows of 2 and 1.
        const int count = std::min<int>(columns, int(buttons.size()) - start);
        const int rowWidth = count * buttonWidth + (count - 1) * spacing;
        // Centred in the full width, although the button size comes from the capped one, so wide
        // windows get equal margins and a short last row stands in the middle.
        int left = (width - rowWidth) / 2;
        int rowHeight = 0;
        // The heights of a row are compared before any button is placed, because they all get the
        // tallest one's height.
        for (int i = start; i < start + count; ++i)
            rowHeight = std::max(rowHeight, buttons[i]->heightForWidth(buttonWidth));
        for (int i = start; i < start + count; ++i) {
            if (apply)
                buttons[i]->setGeometry(left, top, buttonWidth, rowHeight);
            left += buttonWidth + spacing;
        }
        top += rowHeight + spacing;
    }
    // Each row added a gap after itself; the one after the last row is taken off again.
    return top - spacing;
}

CallControls::CallControls(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("callControls"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Lets a parent layout ask heightForWidth(), as the height depends on how many rows the width
    // forces.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    _rebuild();
}

QList<CallActionSpec> CallControls::specs(bool microphoneEnabled, bool cameraEnabled, bool isVideo,
                                          std::function<void()> onToggleMicrophone,
                                          std::function<void()> onToggleCamera, std::function<void()> onHangUp)
{
    const QColor grey(CallStyle::kButtonGrey);
    QList<CallActionSpec> specs;
    // The microphone has to stay first, since _rebuild() swaps the first entry when no microphone
    // is available. `active` is the opposite of `toggled`, so gold marks a device that is off. The
    // tooltip names what a press will do, the state text what holds now.
    specs.append({QStringLiteral("call-microphone-action"), microphoneEnabled ? QStringLiteral("mic") : QStringLiteral("mic_off"),
                  QStringLiteral("Микрофон"),
                  microphoneEnabled ? QStringLiteral("Выключить микрофон") : QStringLiteral("Включить микрофон"),
                  microphoneEnabled ? QStringLiteral("Включён") : QStringLiteral("Выключен"), microphoneEnabled,
                  !microphoneEnabled, grey, std::move(onToggleMicrophone)});
    if (isVideo)
        specs.append({QStringLiteral("call-camera-action"), cameraEnabled ? QStringLiteral("videocam") : QStringLiteral("videocam_off"),
                      QStringLiteral("Камера"), cameraEnabled ? QStringLiteral("Выключить камеру") : QStringLiteral("Включить камеру"),
                      cameraEnabled ? QStringLiteral("Включена") : QStringLiteral("Выключена"), cameraEnabled, !cameraEnabled,
                      grey, std::move(onToggleCamera)});
    // No state text and no toggled value make this a plain button without a second line.
    specs.append({QStringLiteral("call-hang-up-action"), QStringLiteral("call_end"), QStringLiteral("Завершить"),
                  QStringLiteral("Завершить звонок"), std::nullopt, std::nullopt, false, QColor(CallStyle::kHangUpRed),
                  std::move(onHangUp)});
    return specs;
}

void CallControls::setState(bool microphoneEnabled, bool cameraEnabled, bool isVideo)
{
    if (m_built && microphoneEnabled == m_microphoneEnabled && cameraEnabled == m_cameraEnabled && isVideo == m_isVideo)
        return;
    m_microphoneEnabled = microphoneEnabled;
    m_cameraEnabled = cameraEnabled;
    m_isVideo = isVideo;
    _rebuild();
}

void CallControls::setMicrophoneAvailable(bool available)
{
    if (m_built && available == m_microphoneAvailable)
        return;
    m_microphoneAvailable = available;
    _rebuild();
}

CallActionSpec CallControls::unavailableMicrophone()
{
    // Uses the normal microphone key, so the existing button is kept and changes its look. It is
    // not active, hence grey and not gold, and its empty callback makes a press do nothing.
    return {QStringLiteral("call-microphone-action"), QStringLiteral("mic_off"), QStringLiteral("Микрофон"),
            QStringLiteral("Микрофон недоступен"), QStringLiteral("Недоступен"), false, false,
            QColor(CallStyle::kButtonGrey), {}};
}

QList<CallActionButton *> CallControls::buttons() const
{
    QList<CallActionButton *> list;
    // The pointers are guarded, so a button deleted elsewhere is skipped.
    for (const QPointer<CallActionButton> &button : m_buttons)
        if (button)
            list.append(button);
    return list;
}

void CallControls::_rebuild()
{
    m_built = true;
    // The wrappers read the public callbacks at the press, so these may be set or replaced after
    // the constructor has already built the buttons.
    QList<CallActionSpec> wanted = specs(
        m_microphoneEnabled, m_cameraEnabled, m_isVideo,
        [this] { if (onToggleMicrophone) onToggleMicrophone(); },
        [this] { if (onToggleCamera) onToggleCamera(); },
        [this] { if (onHangUp) onHangUp(); });
    if (!m_microphoneAvailable)
        wanted.first() = unavailableMicrophone();
    // Buttons are kept by key, so a changed state animates the same button.
    QList<QPointer<CallActionButton>> kept;
    for (const CallActionSpec &spec : wanted) {
        CallActionButton *button = nullptr;
        // Matching by object name works because setSpec() names each button after its key.
        for (const QPointer<CallActionButton> &old : m_buttons)
            if (old && old->objectName() == spec.key)
                button = old;
        if (!button) {
            button = new CallActionButton(this);
            // Qt does not show a child that is added to an already visible parent, so a camera
            // button that joins later needs this.
            button->show();
        }
        button->setSpec(spec);
        // Only the microphone button can be out of use.
        button->setEnabled(m_microphoneAvailable || spec.key != QLatin1String("call-microphone-action"));
        kept.append(button);
    }
    // A button whose key is no longer wanted goes, such as the camera when a call stops being
    // video. It is deleted later because this can run from inside that button's own click.
    for (const QPointer<CallActionButton> &old : m_buttons)
        if (old && !kept.contains(old))
            old->deleteLater();
    // Replaced before placing, so a dropped button takes no room in the new rows.
    m_buttons = kept;
    // Tells the parent layout that the height may differ; _place() arranges the buttons in the
    // present width without waiting for a resize.
    updateGeometry();
    _place();
}

int CallControls::_layout(int width, bool apply)
{
    // m_columns is written only when buttons are really placed, so measuring another width leaves
    // it alone.
    return layoutCallButtons(buttons(), width, apply, apply ? &m_columns : nullptr);
}

void CallControls::_place()
{
    _layout(width(), true);
}

int CallControls::heightForWidth(int width) const
{
    // The cast breaks no promise: without `apply`, _layout() changes neither geometry nor
    // m_columns.
    return const_cast<CallControls *>(this)->_layout(width, false);
}

QSize CallControls::sizeHint() const
{
    const int width = CallStyle::kControlsMaxWidth;
    return {width, heightForWidth(width)};
}

QSize CallControls::minimumSizeHint() const
{
    // At a single button's width everything stands in one column, so the minimum height is that of
    // the full stack.
    return {CallStyle::kActionWidth, heightForWidth(CallStyle::kActionWidth)};
}

void CallControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _place();
}

}  // namespace quelto
