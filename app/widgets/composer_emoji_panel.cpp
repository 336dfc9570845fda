/*
 * Builds an emoji keyboard that writes into a text field owned elsewhere. A chip click passes its
 * id to setCategory, which rebuilds the cells; a cell click goes through insertComposerEmoji and
 * then emits inserted(). Whether the field's caret counts is a flag kept on the field itself, so
 * code outside the panel can set it too. Cell positions depend on the grid's width and are worked
 * out again after each rebuild or resize.
 */
#include "widgets/composer_emoji_panel.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "theme/chat_style.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/widgets_style.h"

namespace quelto {

namespace {
// A dynamic property on the field, so the flag lives and dies with it. A field that was never
// marked yields an invalid QVariant, which reads as false.
const char *const kCaretProperty = "queltoComposerCaretPlaced";
constexpr int kCellWidth = 52;
constexpr int kCellHeight = 48;
constexpr int kGridMargin = 12;
}  // namespace

const QList<EmojiCategory> &composerEmojiCategories()
{
    // Built on the first call and kept until exit, so the returned reference stays valid. Entries
    // must be separated by exactly one blank, since a second one would produce an empty cell.
    // Splitting only at blanks keeps an emoji made of several code points whole.
    static const QList<EmojiCategory> categories = {
        {QStringLiteral("Смайлики"),
         QStringLiteral("😀 😃 😄 😁 😊 🙂 😉 😍 🥰 😘 😎 🤗 😂 🤣 🥹 😅 🙃 😇 🤔 😐 😔 😢 😭 😮 😴 🥳 🤩 😋 😌 😏 😬 😳")
             .split(QLatin1Char(' '))},
        {QStringLiteral("Жесты"),
         QStringLiteral("👍 👎 👏 🙌 🤝 🙏 ✊ ✌️ 🤞 💪 👋 🤙 🫶 👌 ☝️ 👀 🫂 💯 ✅ ✨ 🎉 🔥 💬 💤").split(QLatin1Char(' '))},
        {QStringLiteral("Сердца"),
         QStringLiteral("❤️ 🧡 💛 💚 💙 💜 🤍 🖤 🤎 🩷 💔 ❤️‍🔥 💕 💞 💓 💗 💖 💝 💘 ❣️ 💌 🌹 🌷 🌻").split(QLatin1Char(' '))},
        {QStringLiteral("Разное"),
         QStringLiteral("☀️ 🌙 ⭐ 🌈 ☕ 🍰 🍕 🍎 🎂 🎁 🎵 🎧 📷 📹 📞 🏠 🚗 ✈️ ⚽ 🏆 🐶 🐱 🌿 📌").split(QLatin1Char(' '))},
    };
    return categories;
}

// A negative start or end means no selection, and the text is appended. Otherwise both are
// clamped, and an end before the start collapses to it. Offsets count UTF-16 units: "hello" with
// 1, 3 and "X" gives "hXlo" and caret 2.
TextInsertion insertAtSelection(const QString &text, int start, int end, const QString &insert)
{
    const int length = int(text.size());
    int a = length;
    int b = length;
    if (start >= 0 && end >= 0) {
        a = std::clamp(start, 0, length);
        b = std::clamp(end, a, length);
    }
    return {text.left(a) + insert + text.mid(b), a + int(insert.size())};
}

void setComposerCaretPlaced(QPlainTextEdit *field, bool placed)
{
    if (field)
        field->setProperty(kCaretProperty, placed);
}

bool composerCaretPlaced(const QPlainTextEdit *field) { return field && field->property(kCaretProperty).toBool(); }

void insertComposerEmoji(QPlainTextEdit *field, const QString &emoji)
{
    if (!field)
        return;
    const QTextCursor current = field->textCursor();
    int start = -1;
    int end = -1;
    // An untouched QPlainTextEdit reports its caret at 0, so without this check the emoji would
    // land before an existing draft.
    if (composerCaretPlaced(field)) {
        start = current.selectionStart();
        end = current.selectionEnd();
    }
    const QString text = field->toPlainText();
    const int length = int(text.size());
    const int a = start < 0 || end < 0 ? length : std::clamp(start, 0, length);
    const int b = start < 0 || end < 0 ? length : std::clamp(end, a, length);
    // One edit block: the field reports one change, and the caret ends right after the emoji.
    QTextCursor cursor(field->document());
    // The first call moves anchor and position together; the second stretches the selection to b,
    // which insertText then replaces. With a equal to b it simply inserts.
    cursor.setPosition(a);
    cursor.setPosition(b, QTextCursor::KeepAnchor);
    cursor.insertText(emoji);
    field->setTextCursor(cursor);
    // From now on the caret counts, so a second emoji follows this one even when text comes after
    // it.
    setComposerCaretPlaced(field);
}

// A height of 300 gives 90, raised to 120; 1000 gives 300, cut to 280.
int composerEmojiPanelHeight(int windowHeight) { return std::clamp(int(windowHeight * 0.3), 120, 280); }

ComposerEmojiPanel::ComposerEmojiPanel(QPlainTextEdit *controller, int height, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("composer-emoji-panel"));
    // A plain QWidget subclass needs this attribute to paint its style sheet background.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(WidgetsStyle::emojiPanel());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 0);
    column->setSpacing(4);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Смайлики"), this);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setStyleSheet(KitStyle::textColour(VelmoraPalette::kOnSurface));
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("composer-emoji-close"));
    m_close->setIcon(materialIcon(QStringLiteral("close"), 18, QColor::fromRgba(VelmoraPalette::kSecondaryText)));
    m_close->setIconSize(QSize(18, 18));
    m_close->setToolTip(QStringLiteral("Закрыть смайлики"));
    m_close->setAccessibleName(QStringLiteral("Закрыть смайлики"));
    m_close->setAutoRaise(true);
    m_close->setStyleSheet(KitStyle::flatButton(QStringLiteral("QToolButton")));
    connect(m_close, &QToolButton::clicked, this, &ComposerEmojiPanel::closeRequested);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(m_close);
    column->addLayout(header);

    auto *strip = new QScrollArea(this);
    strip->setFixedHeight(44);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->setWidgetResizable(true);
    strip->setStyleSheet(KitStyle::transparentScroll());
    strip->viewport()->setAutoFillBackground(false);
    auto *chipsHolder = new QWidget(strip);
    chipsHolder->setObjectName(QStringLiteral("emoji-chips"));
    auto *chips = new QHBoxLayout(chipsHolder);
    chips->setContentsMargins(0, 4, 0, 4);
    chips->setSpacing(8);
    auto *group = new QButtonGroup(this);
    const auto &categories = composerEmojiCategories();
    for (int i = 0; i < categories.size(); ++i) {
        auto *chip = new QPushButton(categories[i].name, chipsHolder);
        chip->setCheckable(true);
        chip->setChecked(i == 0);
        chip->setCursor(Qt::PointingHandCursor);
        // The id is the category's index, which idClicked hands straight to setCategory.
        group->addButton(chip, i);
        chips->addWidget(chip);
        m_chips.append(chip);
    }
    chips->addStretch();
    connect(group, &QButtonGroup::idClicked, this, &ComposerEmojiPanel::setCategory);
    // The chips' layout has to be in place before setWidget, which also gives the scroll area
    // ownership of the holder.
    strip->setWidget(chipsHolder);
    column->addWidget(strip);

    auto *gridArea = new QScrollArea(this);
    gridArea->setFrameShape(QFrame::NoFrame);
    gridArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gridArea->setWidgetResizable(true);
    gridArea->setStyleSheet(WidgetsStyle::emojiGrid());
    gridArea->viewport()->setAutoFillBackground(false);
    m_grid = new QWidget(gridArea);
    m_grid->setObjectName(QStringLiteral("emoji-grid"));
    m_grid->installEventFilter(this);
    gridArea->setWidget(m_grid);
    column->addWidget(gridArea, 1);

    setPanelHeight(height);
    // Needs m_grid, the parent of every cell, so it comes after the grid is created.
    rebuildCells();
}

void ComposerEmojiPanel::setPanelHeight(int height) { setFixedHeight(height); }

void ComposerEmojiPanel::setCategory(int index)
{
    const auto &categories = composerEmojiCategories();
    // Keeps m_category a valid index, as rebuildCells uses it unchecked.
    if (index < 0 || index >= categories.size())
        return;
    m_category = index;
    // Needed when code rather than a click changes the category. setChecked does not emit
    // idClicked, so this cannot call back into setCategory.
    for (int i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setChecked(i == index);
    rebuildCells();
}

void ComposerEmojiPanel::rebuildCells()
{
    // Deletes the cells at once, so this must not run from within a cell's own click.
    qDeleteAll(m_cells);
    m_cells.clear();
    const QFont cellFont = ChatStyle::emojiOnlyFont(font(), 26);
    for (const QString &emoji : composerEmojiCategories()[m_category].emojis) {
        auto *cell = new QToolButton(m_grid);
        cell->setObjectName(QStringLiteral("emoji-cell"));
        cell->setText(emoji);
        cell->setFont(cellFont);
        cell->setAccessibleName(QStringLiteral("Вставить ") + emoji);
        cell->setCursor(Qt::PointingHandCursor);
        connect(cell, &QToolButton::clicked, this, [this, emoji] {
            insertComposerEmoji(m_controller, emoji);
            Q_EMIT inserted();
        });
        // A child added to a parent that is already visible stays hidden until shown, as happens
        // on a category change.
        cell->show();
        m_cells.append(cell);
    }
    layoutCells();
}

void ComposerEmojiPanel::layoutCells()
{
    const int available = std::max(kCellWidth, m_grid->width() - 2 * kGridMargin);
    // Rounds up, so cells shrink to fit instead of leaving a wide gap. A grid 400 wide has 376
    // available, giving 8 columns of 47.
    const int columns = std::max(1, (available + kCellWidth - 1) / kCellWidth);
    const int cellWidth = std::min(kCellWidth, available / columns);
    for (int i = 0; i < m_cells.size(); ++i) {
        const int row = i / columns;
        const int col = i % columns;
        m_cells[i]->setGeometry(kGridMargin + col * cellWidth, kGridMargin + row * kCellHeight, cellWidth, kCellHeight);
    }
    const int rows = (int(m_cells.size()) + columns - 1) / columns;
    // Makes the scroll area scroll rather than squeeze the grid: 32 cells in 8 columns take 4
    // rows, so 216.
    m_grid->setMinimumHeight(2 * kGridMargin + rows * kCellHeight);
}

void ComposerEmojiPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutCells();
}

bool ComposerEmojiPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The grid follows the width of its scroll area: lay the cells out again when it changes.
    if (watched == m_grid && event->type() == QEvent::Resize)
        layoutCells();
    return QWidget::eventFilter(watched, event);
}

}  // namespace quelto
