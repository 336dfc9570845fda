// The private chat's message action menu, reaction picker, delete-for-everyone sheet and forward
// sheet, and the panel builders the chat's panels share.
#include "screens/chat/chat_screen_panels.h"

#include <QEasingCurve>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include <memory>

#include "screens/chat/chat_panels_detail.h"
#include "theme/chat_sheet_style.h"
#include "theme/chat_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "ui/avatar_widget.h"
#include "ui/dialog_kit.h"

namespace quelto::chat_panels_detail {

// The channel order is ARGB and the alpha is kept. Constructing a QColor straight from a QRgb
// would ignore the alpha and give an opaque colour.
QColor rgba(QRgb value)
{
    return QColor::fromRgba(value);
}

// `name` may be null, in which case the label gets an empty object name. The forward rows rely on
// this, passing nullptr together with a point size of 0.
QLabel *textLabel(const QString &text, QWidget *parent, const char *name, int pointSize, bool bold)
{
    return dialog_kit::dialogLabel(text, parent, {name ? QLatin1String(name) : QString(), pointSize, bold});
}

QLabel *iconLabel(const QString &icon, const QColor &colour, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    // The pixmap is requested at the same size as the label's fixed size, so a layout can neither
    // stretch nor crop the icon.
    label->setPixmap(materialIcon(icon, size, colour).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

QPushButton *button(const QString &text, const QString &name, bool filled, QWidget *parent, QRgb colour)
{
    return dialog_kit::dialogButton(text, name, filled, KitStyle::kPanelButton, parent, colour);
}

// A title row: an icon and a bold title.
QHBoxLayout *titleRow(const QString &icon, const QColor &colour, const QString &title, QWidget *parent)
{
    // The row has no parent of its own, so the caller must add it to a layout. The labels are
    // created on `parent`, which should be the widget that layout belongs to.
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    if (!icon.isEmpty())
        row->addWidget(iconLabel(icon, colour, 24, parent));
    // The stretch of 1 gives the title all the width the icon leaves. With an empty icon name the
    // title starts at the left edge.
    row->addWidget(textLabel(title, parent, "panelTitle", 13, true), 1);
    return row;
}

// A two-choice dialog: an icon, a title, a text and the refusing and the filled accepting button.
DialogRequest choiceDialog(const QString &name, const QString &icon, const QColor &iconColour, const QString &title,
                           const QString &text, const QString &no, const QString &yes, bool dismissible, bool scrollText)
{
    // The object names "panelNo" and "panelYes" are the same ones deletionSheet gives its two
    // buttons, so both kinds of question can be addressed alike.
    return dialog_kit::choiceDialog({name, title, text,
                                     {{no, {}, false, false, QStringLiteral("panelNo")}, {yes, {}, true, true, QStringLiteral("panelYes")}},
                                     dismissible, icon, iconColour, QStringLiteral("panelText"), scrollText, KitStyle::kPanelChoice});
}

}  // namespace quelto::chat_panels_detail

namespace quelto::chat_panels {

using namespace chat_panels_detail;

namespace {

constexpr int kIconSize = 20;
constexpr int kQuickButton = 40;

QFrame *line(QWidget *parent, QRgb colour = VelmoraPalette::kOutline)
{
    auto *rule = new QFrame(parent);
    rule->setFixedHeight(1);
    rule->setStyleSheet(ChatSheetStyle::ruleSheet(colour));
    return rule;
}

// One row of the action menu: icon, title and an optional one-line subtitle cut with an ellipsis.
class MenuRow : public QPushButton {
public:
    // The entry is copied into the row, because paintEvent reads it long after the list that was
    // passed in may be gone.
    MenuRow(const ChatMessageMenuEntry &entry, QWidget *parent) : QPushButton(parent), m_entry(entry)
    {
        setObjectName(QStringLiteral("menuRow:") + entry.value);
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
        // A row without a subtitle is 44 high. One with a subtitle is 56, and the fixed offsets in
        // paintEvent are laid out for that height.
        setFixedHeight(entry.subtitle.isEmpty() ? 44 : 56);
        // The title is painted by hand and never set as the button's text, so a screen reader
        // would find no name without this.
        setAccessibleName(entry.title);
    }
    const ChatMessageMenuEntry &entry() const { return m_entry; }

protected:
    // Draws the whole row without calling the base class, so the hover fill, icon and texts all
    // come from here and the button's normal look does not appear.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse())
            painter.fillRect(rect(), rgba(VelmoraPalette::kContainer));
        const QColor fore = rgba(m_entry.danger ? VelmoraPalette::kError : VelmoraPalette::kOnSurface);
        const QColor sub = rgba(m_entry.danger ? VelmoraPalette::kError : VelmoraPalette::kSecondaryText);
        // The icon is centred vertically: its top is at (44 - 20) / 2 = 12 in a short row and at
        // (56 - 20) / 2 = 18 in a tall one. It takes the accent colour unless the entry is a
        // dangerous one.
        IconFont::instance().paint(painter, m_entry.icon, QRectF(16, (height() - kIconSize) / 2.0, kIconSize, kIconSize),
                                   m_entry.danger ? fore : rgba(VelmoraPalette::kAccent));
        QFont titleFont = font();
        titleFont.setWeight(QFont::DemiBold);
        painter.setFont(titleFont);
        painter.setPen(fore);
        // The text starts at 16 + 20 + 14 = 50 and stops 12 before the right edge, so a row 300
        // wide leaves 238 for it.
        const int textLeft = 16 + kIconSize + 14;
        const int textWidth = width() - textLeft - 12;
        if (m_entry.subtitle.isEmpty()) {
            painter.drawText(QRect(textLeft, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, m_entry.title);
            return;
        }
        // In the tall row the title takes 8 to 30 and the subtitle 30 to 48, which leaves 8 free
        // below, as above.
        painter.drawText(QRect(textLeft, 8, textWidth, 22), Qt::AlignVCenter | Qt::AlignLeft, m_entry.title);
        QFont subFont = font();
        subFont.setPointSizeF(subFont.pointSizeF() * 0.88);
        painter.setFont(subFont);
        painter.setPen(sub);
        // The text is measured with the same reduced font it is drawn with. Measuring with the
        // row's own font would put the ellipsis in the wrong place.
        const QString cut = QFontMetrics(subFont).elidedText(m_entry.subtitle, Qt::ElideRight, textWidth);
        painter.drawText(QRect(textLeft, 30, textWidth, 18), Qt::AlignVCenter | Qt::AlignLeft, cut);
    }
    void enterEvent(QEnterEvent *event) override
    {
        // The hover fill depends on underMouse(), so the row must be repainted on entering and
        // again on leaving.
        update();
        QPushButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QPushButton::leaveEvent(event);
    }

private:
    ChatMessageMenuEntry m_entry;
};

// A widget that asks for `width` where there is room and takes less where there is not.
class WidthHintedWidget : public QWidget {
public:
    WidthHintedWidget(int width, QWidget *parent) : QWidget(parent), m_width(width) {}
    // Only the width is replaced; the height still comes from the layout inside. As a hint and not
    // a fixed size, it lets the parent make the widget narrower.
    QSize sizeHint() const override { return {m_width, QWidget::sizeHint().height()}; }

private:
    int m_width;
};

// Makes a strip button that shows either an icon or an emoji. A non-empty `icon` wins and `emoji`
// is then not shown. The caller sets the object name and connects the click.
QToolButton *quickButton(const QString &emoji, const QString &icon, const QColor &iconColour, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setFixedSize(kQuickButton, kQuickButton);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    if (!icon.isEmpty()) {
        b->setIcon(materialIcon(icon, 24, iconColour));
        b->setIconSize(QSize(24, 24));
    } else {
        b->setText(emoji);
        // The colour emoji font first: a text family may hold some emoji as outlines.
        QFont font = ChatStyle::emojiOnlyFont(b->font(), 1);
        // This replaces the size of 1 passed above, which only serves to obtain the font family.
        font.setPointSize(ChatSheetStyle::kQuickReactionPoints);
        b->setFont(font);
    }
    return b;
}

}  // namespace

// The list is built on the first call and then shared by reference. The order matters:
// messageActionMenu draws the entry at index 0 as a heart icon, so the heart has to stay first.
const QStringList &quickReactions()
{
    static const QStringList reactions{QStringLiteral("❤️"), QStringLiteral("😂"), QStringLiteral("😮"),
                                       QStringLiteral("😢"), QStringLiteral("😡"), QStringLiteral("👍")};
    return reactions;
}

DialogRequest messageActionMenu(const QList<ChatMessageMenuEntry> &entries, int width)
{
    DialogRequest request;
    request.name = kActionMenu;
    // The menu is `width` wide inside the dialog's own margins; a window too narrow for that
    // gets a narrower menu, never one cut at the panel's edge.
    request.maxWidth = width + 2 * KitStyle::kDialogSideMargin;
    request.scrimOpacity = 0.7;
    request.popIn = true;
    // The builder is stored in the request and runs after this function has returned, so the
    // entries and the width are captured by value.
    request.build = [entries, width](QWidget *parent, const CloseWith &close) {
        auto *body = new WidthHintedWidget(width, parent);
        body->setObjectName(QStringLiteral("messageActionMenu"));
        // Together with the size hint this makes the menu `width` wide where it fits and narrower
        // where it does not, but never wider.
        body->setMaximumWidth(width);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);

        auto *strip = new QFrame(body);
        strip->setObjectName(QStringLiteral("quickReactions"));
        // The selector is taken from the object name, so the name has to be set before this.
        // Selecting by name keeps the rounded surface off the buttons inside the strip.
        strip->setStyleSheet(
            ChatSheetStyle::roundedSurfaceSheet(QLatin1Char('#') + strip->objectName(), ChatSheetStyle::kQuickStripRadius));
        auto *stripRow = new QHBoxLayout(strip);
        stripRow->setContentsMargins(8, 4, 8, 4);
        const QStringList &quick = quickReactions();
        for (int i = 0; i < quick.size(); ++i) {
            // The first reaction is drawn as a red icon instead of its emoji, but it still closes
            // with "react:" and the emoji, like the others.
            QToolButton *b = i == 0 ? quickButton(quick[i], QStringLiteral("favorite"), rgba(VelmoraPalette::kError), strip)
                                    : quickButton(quick[i], QString(), QColor(), strip);
            b->setObjectName(QStringLiteral("quickReaction:") + quick[i]);
            const QString value = QStringLiteral("react:") + quick[i];
            QObject::connect(b, &QToolButton::clicked, b, [close, value] { close(value); });
            // A stretch goes before each button and one more after the last, so the seven buttons
            // are spread with eight equal gaps.
            stripRow->addStretch(1);
            stripRow->addWidget(b);
        }
        QToolButton *plus = quickButton(QString(), QStringLiteral("add_circle_outline"), rgba(VelmoraPalette::kAccent), strip);
        plus->setObjectName(QStringLiteral("quickReactionPicker"));
        QObject::connect(plus, &QToolButton::clicked, plus, [close] { close(QStringLiteral("picker")); });
        stripRow->addStretch(1);
        stripRow->addWidget(plus);
        stripRow->addStretch(1);
        column->addWidget(strip);

        // Created without a parent, since the scroll area takes ownership in setWidget below.
        auto *list = new QWidget;
        list->setObjectName(QStringLiteral("messageActionList"));
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 6, 0, 6);
        rows->setSpacing(0);
        for (const ChatMessageMenuEntry &entry : entries) {
            // A separator becomes a thin rule with no click handler, so it can't close the menu.
            if (entry.isSeparator()) {
                rows->addWidget(line(list, entry.redSeparator ? VelmoraPalette::kError : VelmoraPalette::kOutline));
                continue;
            }
            auto *row = new MenuRow(entry, list);
            const QString value = entry.value;
            // Each handler keeps its own copies of `close` and the value, as both arguments of the
            // builder may be gone by the time of the click.
            QObject::connect(row, &QPushButton::clicked, row, [close, value] { close(value); });
            rows->addWidget(row);
        }
        auto *scroll = new QScrollArea(body);
        scroll->setObjectName(QStringLiteral("messageActionScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(list);
        // The sheet covers both the scroll area and the list inside it, so the same surface shows
        // behind the rows and where the list does not reach.
        scroll->setStyleSheet(ChatSheetStyle::roundedSurfaceSheet(QStringLiteral("QScrollArea, #") + list->objectName(),
                                                                  ChatSheetStyle::kActionListRadius));
        // At most 60 % of the screen high; the rows scroll beyond that.
        const int screenHeight = parent && parent->window() ? parent->window()->height() : 800;
        // A window 800 high allows 480. One 200 high would allow only 120 and is raised to 160.
        // Without a window, a height of 800 is assumed.
        scroll->setMaximumHeight(std::max(160, int(screenHeight * 0.6)));
        // A short list is shown whole: three plain rows need 3 * 44 + 12 = 144, which becomes the
        // minimum. A list needing 700 under a limit of 480 gets 480 for both limits and scrolls.
        scroll->setMinimumHeight(std::min(list->sizeHint().height(), scroll->maximumHeight()));
        column->addWidget(scroll);
        return body;
    };
    return request;
}

SheetRequest reactionPicker(const QStringList &emojis, const QString &current)
{
    SheetRequest request;
    request.name = kReactionPicker;
    request.maxHeightFraction = 0.5;
    // Closes with the bare emoji, without the "react:" prefix that the action menu's strip adds,
    // so the two results must be read differently.
    request.build = [emojis, current](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(16, 4, 16, 16);
        column->setSpacing(12);
        column->addLayout(titleRow(QStringLiteral("emoji_emotions"), rgba(VelmoraPalette::kAccent),
                                   QStringLiteral("Выберите реакцию"), body));
        auto *grid = new QGridLayout;
        grid->setSpacing(8);
        for (int i = 0; i < emojis.size(); ++i) {
            auto *cell = new QPushButton(emojis[i], body);
            // The comparison is exact, so when `current` is empty or not among the emojis, no cell
            // is highlighted.
            const bool selected = emojis[i] == current;
            cell->setObjectName(QStringLiteral("reactionCell:%1").arg(i));
            cell->setProperty("current", selected);
            cell->setCursor(Qt::PointingHandCursor);
            cell->setFont(ChatStyle::emojiOnlyFont(cell->font(), ChatSheetStyle::kReactionCellPixels));
            cell->setMinimumSize(48, 48);
            cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            cell->setStyleSheet(ChatSheetStyle::reactionCellSheet(selected));
            const QString emoji = emojis[i];
            QObject::connect(cell, &QPushButton::clicked, cell, [close, emoji] { close(emoji); });
            // Six cells to a row: index 7 lands in row 1, column 1.
            grid->addWidget(cell, i / 6, i % 6);
        }
        column->addLayout(grid);
        return body;
    };
    return request;
}

namespace {

// A deletion asked about from the bottom of the window: a red icon with the title, the text, and
// "Отмена" beside the red button that deletes (closing with false and true).
SheetRequest deletionSheet(const QString &name, const QString &icon, const QString &title, const QString &text,
                           const QString &confirm, const QString &confirmIcon)
{
    SheetRequest request;
    request.name = name;
    // `name` is not captured because it already sits in the request; the builder needs only the
    // icon and the texts.
    request.build = [icon, title, text, confirm, confirmIcon](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(18, 4, 18, 18);
        column->setSpacing(14);
        column->addLayout(titleRow(icon, rgba(VelmoraPalette::kError), title, body));
        column->addWidget(textLabel(text, body, "panelText"));
        auto *row = new QHBoxLayout;
        QPushButton *cancel = button(QStringLiteral("Отмена"), QStringLiteral("panelNo"), false, body);
        // The filled button is given the error colour explicitly, marking it as the destructive
        // choice.
        QPushButton *remove = button(confirm, QStringLiteral("panelYes"), true, body, VelmoraPalette::kError);
        // An empty icon name leaves the button with text alone, as in deleteForEveryoneSheet;
        // deleteForMeSheet passes one.
        if (!confirmIcon.isEmpty()) {
            remove->setIcon(materialIcon(confirmIcon, KitStyle::kButtonIconSize, rgba(VelmoraPalette::kOnAccent)));
            remove->setIconSize(QSize(KitStyle::kButtonIconSize, KitStyle::kButtonIconSize));
        }
        QObject::connect(cancel, &QPushButton::clicked, cancel, [close] { close(false); });
        QObject::connect(remove, &QPushButton::clicked, remove, [close] { close(true); });
        // Equal stretches share the row evenly between the two buttons, whatever the length of
        // their labels allows.
        row->addWidget(cancel, 1);
        row->addWidget(remove, 1);
        column->addLayout(row);
        return body;
    };
    return request;
}

}  // namespace

// This only asks. PrivateChatPolicy::confirmDeleteForEveryone shows the sheet and returns the
// answer, and the request to the server is made separately in deleteForEveryone.
SheetRequest deleteForEveryoneSheet(const QString &peer)
{
    return deletionSheet(kDeleteForEveryone, QStringLiteral("delete_forever"), QStringLiteral("Удалить без следов?"),
                         QStringLiteral("Сообщение исчезнет у вас и у ") + peer + QStringLiteral(". Восстановить его будет нельзя."),
                         QStringLiteral("Удалить для всех"), QString());
}

SheetRequest deleteForMeSheet()
{
    return deletionSheet(kDeleteForMe, QStringLiteral("delete"), QStringLiteral("Удалить сообщение?"),
                         QStringLiteral("Оно исчезнет только у вас. У собеседника сообщение останется."),
                         QStringLiteral("Удалить у себя"), QStringLiteral("delete"));
}

namespace {

// The round mark of a forward row: an outline, filled in the accent colour with a check once the
// name is chosen; the fill grows and fades in (and back out) over 160 ms.
class ChoiceMark : public QWidget {
public:
    static constexpr int kChangeMs = 160;

    explicit ChoiceMark(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("forwardMark"));
        setFixedSize(24, 24);
        // Clicks pass through the mark to the row button beneath it, so pressing the mark toggles
        // the name like pressing the rest of the row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_animation.setDuration(kChangeMs);
        m_animation.setEasingCurve(QEasingCurve::OutCubic);
        // The animation is the only thing that moves m_fill gradually; every step stores the value
        // and asks for a repaint, and paintEvent derives the picture from it.
        QObject::connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_fill = value.toDouble();
            update();
        });
    }

    // The state lives in the dynamic property "chosen", which is invalid until the first call.
    // refresh() calls this for every mark after each change, so an unchanged mark returns early
    // and keeps any running animation.
    void setChosen(bool chosen)
    {
        // An invalid property also reads as false, so without the isValid() test a first call with
        // false would return before recording the state.
        if (property("chosen").toBool() == chosen && property("chosen").isValid())
            return;
        const bool first = !property("chosen").isValid();
        setProperty("chosen", chosen);
        m_animation.stop();
        // The first state, and any change while the mark is not visible, is applied at once, since
        // there is nothing on screen to animate from.
        if (first || !isVisible()) {
            m_fill = chosen ? 1.0 : 0.0;
            update();
            return;
        }
        // Starting from the present fill avoids a jump when the choice is reversed midway: a mark
        // at 0.4 shrinks from 0.4 to 0, not from 1.
        m_animation.setStartValue(m_fill);
        m_animation.setEndValue(chosen ? 1.0 : 0.0);
        m_animation.start();
    }
    double fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset leaves a box of 20 by 20 in the 24 by 24 widget, so the outline's pen, 2 wide,
        // is not clipped at the edges.
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        // The outline does not blend between colours; it switches once the fill passes one half.
        painter.setPen(QPen(rgba(m_fill > 0.5 ? VelmoraPalette::kAccent : VelmoraPalette::kMutedText), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(box);
        if (m_fill <= 0.0)
            return;
        // With a half width of 10 the disc grows from a radius of 6 to 10, and is 8 when the fill
        // is 0.5.
        const double radius = box.width() / 2 * (0.6 + 0.4 * m_fill);
        QColor accent = rgba(VelmoraPalette::kAccent);
        // setAlphaF accepts only values from 0 to 1, which the clamp guarantees.
        accent.setAlphaF(float(std::clamp(m_fill, 0.0, 1.0)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(box.center(), radius, radius);
        QColor tick = rgba(VelmoraPalette::kOnAccent);
        tick.setAlphaF(float(std::clamp(m_fill, 0.0, 1.0)));
        painter.setPen(QPen(tick, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = box.center();
        const QPointF path[] = {c + QPointF(-4.5, 0.2), c + QPointF(-1.3, 3.4), c + QPointF(4.8, -3.2)};
        painter.drawPolyline(path, 3);
    }

private:
    QVariantAnimation m_animation;
    double m_fill = 0.0;
};

// The forward sheet's choice: names in the order chosen.
class ForwardChoice : public QWidget {
public:
    // Builds every row once. Clicks on rows and chips both go through toggle(), which changes
    // m_chosen, and refresh() then brings the chips, marks and send button into line with it.
    // Searching only hides rows, so it leaves the choice alone.
    ForwardChoice(const QStringList &candidates, const QHash<QString, QString> &avatars, const QString &origin,
                  const QString &preview, CloseWith close, QWidget *parent)
        : QWidget(parent), m_candidates(candidates), m_close(std::move(close))
    {
        setObjectName(QStringLiteral("forwardSheet"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(16, 4, 16, 16);
        column->setSpacing(10);
        column->addLayout(titleRow(QStringLiteral("forward"), rgba(VelmoraPalette::kAccent), QStringLiteral("Переслать сообщение"), this));

        m_search = new QLineEdit(this);
        m_search->setObjectName(QStringLiteral("forwardSearch"));
        m_search->setPlaceholderText(QStringLiteral("Поиск контакта"));
        m_search->setClearButtonEnabled(true);
        m_search->addAction(materialIcon(QStringLiteral("search"), 18, rgba(VelmoraPalette::kSecondaryText)),
                            QLineEdit::LeadingPosition);
        column->addWidget(m_search);

        m_chips = new QWidget(this);
        m_chips->setObjectName(QStringLiteral("forwardChips"));
        m_chipRow = new QHBoxLayout(m_chips);
        m_chipRow->setContentsMargins(0, 0, 0, 0);
        m_chipRow->setSpacing(6);
        column->addWidget(m_chips);

        auto *listHolder = new QWidget;
        m_list = new QVBoxLayout(listHolder);
        m_list->setContentsMargins(0, 0, 0, 0);
        m_list->setSpacing(2);
        for (const QString &name : candidates) {
            // The row starts as a child of the sheet and moves to the list holder when it is added
            // to that holder's layout below.
            auto *row = new QPushButton(this);
            row->setObjectName(QStringLiteral("forwardRow:") + name);
            row->setFlat(true);
            row->setCursor(Qt::PointingHandCursor);
            row->setFixedHeight(52);
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(6, 4, 10, 4);
            auto *avatar = new AvatarWidget(row, 40);
            avatar->setName(name);
            if (avatars.contains(name))
                avatar->setAvatarText(avatars.value(name));
            rowLayout->addWidget(avatar);
            rowLayout->addWidget(textLabel(name, row, nullptr, 0, true), 1);
            auto *mark = new ChoiceMark(row);
            rowLayout->addWidget(mark);
            // Rows and marks are found by name, so the candidates have to be distinct: a repeated
            // name would replace the earlier entry in both maps.
            m_rows.insert(name, row);
            m_marks.insert(name, mark);
            QObject::connect(row, &QPushButton::clicked, this, [this, name] { toggle(name); });
            m_list->addWidget(row);
        }
        // A query that matches no one says so instead of leaving the list blank.
        m_noMatch = textLabel(QStringLiteral("Ничего не найдено"), listHolder, "forwardNoMatch");
        m_noMatch->setAlignment(Qt::AlignCenter);
        m_noMatch->hide();
        m_list->addWidget(m_noMatch);
        // The stretch takes up spare height, keeping a short list of rows at the top.
        m_list->addStretch(1);
        auto *scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(listHolder);
        // Room for up to four rows, each 52 high plus the spacing of 2: two candidates give 108,
        // four or more give 216.
        scroll->setMinimumHeight(std::min(4, int(candidates.size())) * 54);
        column->addWidget(scroll, 1);

        auto *box = new QFrame(this);
        box->setObjectName(QStringLiteral("forwardPreview"));
        box->setStyleSheet(ChatSheetStyle::forwardPreviewSheet(box->objectName()));
        auto *boxColumn = new QVBoxLayout(box);
        QLabel *from = textLabel(QStringLiteral("↪ Переслано от ") + origin, box, "forwardOrigin", 0, true);
        from->setWordWrap(false);
        boxColumn->addWidget(from);
        QLabel *previewLabel = textLabel(preview, box, "forwardPreviewText");
        // Caps the preview at two lines of text, so a long message can't push the comment field
        // and the send button down.
        previewLabel->setMaximumHeight(2 * previewLabel->fontMetrics().lineSpacing() + 2);
        boxColumn->addWidget(previewLabel);
        column->addWidget(box);

        m_comment = new QPlainTextEdit(this);
        m_comment->setObjectName(QStringLiteral("forwardComment"));
        m_comment->setPlaceholderText(QStringLiteral("Добавить комментарий…"));
        const int lineHeight = m_comment->fontMetrics().lineSpacing();
        m_comment->setMinimumHeight(lineHeight + 16);
        // The field may grow from one line to three; longer comments scroll inside it.
        m_comment->setMaximumHeight(3 * lineHeight + 16);
        column->addWidget(m_comment);

        m_send = button(QString(), QStringLiteral("forwardSend"), true, this);
        // The button is disabled while nothing is chosen, so the recipients are never empty here.
        // The comment can be an empty string.
        QObject::connect(m_send, &QPushButton::clicked, this, [this] {
            m_close(QVariantMap{{QStringLiteral("recipients"), m_chosen},
                                {QStringLiteral("comment"), m_comment->toPlainText().trimmed()}});
        });
        column->addWidget(m_send);
        QObject::connect(m_search, &QLineEdit::textChanged, this, [this] { filter(); });
        // Sets the first state: no chips, all marks clear, the button disabled. It has to come
        // after m_send is created, because refresh() uses it.
        refresh();
    }

    // A name is added at the end or removed, so choosing it again puts it last: with A, B and C
    // chosen, toggling A twice gives B, C, A.
    void toggle(const QString &name)
    {
        if (m_chosen.contains(name))
            m_chosen.removeAll(name);
        else
            m_chosen.append(name);
        refresh();
    }

private:
    void filter()
    {
        // Spaces around the query and letter case are ignored, and a match anywhere in the name
        // counts: " AN " finds "Ivan". An empty query shows everyone.
        const QString query = m_search->text().trimmed().toLower();
        bool any = false;
        // The hash has no fixed order, but this only sets visibility, so the rows stay in the
        // order of the candidates.
        for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
            const bool match = query.isEmpty() || it.key().toLower().contains(query);
            it.value()->setVisible(match);
            any = any || match;
        }
        m_noMatch->setVisible(!any);
    }

    void refresh()
    {
        // A chip may be the sender of the click that got here: it goes on a later turn.
        dialog_kit::clearLayout(m_chipRow, dialog_kit::Disposal::later);
        // as_const keeps the loop from detaching the list. The chips follow the order of choice,
        // which is also the order sent.
        for (const QString &name : std::as_const(m_chosen)) {
            auto *chip = new QPushButton(name + QStringLiteral("  ✕"), m_chips);
            chip->setObjectName(QStringLiteral("forwardChip:") + name);
            chip->setStyleSheet(ChatSheetStyle::recipientChipSheet());
            // A chip stands for a chosen name, so toggling it always removes that name, even if
            // its row is hidden by the search.
            QObject::connect(chip, &QPushButton::clicked, this, [this, name] { toggle(name); });
            m_chipRow->addWidget(chip);
        }
        m_chipRow->addStretch(1);
        m_chips->setVisible(!m_chosen.isEmpty());
        for (auto it = m_marks.cbegin(); it != m_marks.cend(); ++it)
            it.value()->setChosen(m_chosen.contains(it.key()));
        m_send->setEnabled(!m_chosen.isEmpty());
        // The count appears only from two recipients on: three give "Отправить (3)".
        if (m_chosen.isEmpty())
            m_send->setText(QStringLiteral("Выберите получателя"));
        else if (m_chosen.size() == 1)
            m_send->setText(QStringLiteral("Отправить"));
        else
            m_send->setText(QStringLiteral("Отправить (%1)").arg(m_chosen.size()));
    }

    QStringList m_candidates;
    // Held by value, since the send button calls it after the builder that received it has
    // returned.
    CloseWith m_close;
    // The one record of the choice; the chips, marks and send button are all derived from it in
    // refresh(), so any change to it must be followed by that call.
    QStringList m_chosen;
    QLineEdit *m_search = nullptr;
    QLabel *m_noMatch = nullptr;
    QWidget *m_chips = nullptr;
    QHBoxLayout *m_chipRow = nullptr;
    QVBoxLayout *m_list = nullptr;
    QHash<QString, QPushButton *> m_rows;
    QHash<QString, ChoiceMark *> m_marks;
    QPlainTextEdit *m_comment = nullptr;
    QPushButton *m_send = nullptr;
};

}  // namespace

SheetRequest forwardSheet(const QStringList &candidates, const QHash<QString, QString> &avatars, const QString &origin,
                          const QString &preview)
{
    SheetRequest request;
    request.name = kForward;
    request.maxHeightFraction = 0.92;
    // Everything is copied into the builder, so the sheet shows the candidates and preview as they
    // were when the request was made, and later changes don't reach it.
    request.build = [=](QWidget *parent, const CloseWith &close) {
        return new ForwardChoice(candidates, avatars, origin, preview, close, parent);
    };
    return request;
}

}  // namespace quelto::chat_panels
