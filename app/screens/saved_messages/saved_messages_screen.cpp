/*
 * Builds the saved-messages screen and keeps its list, attachment states and emoji panel in step
 * with the store and the screen state. A store change runs `_rebuild`, which refills the row
 * source, drops the attachment states of vanished items and resets the model. A change of the
 * screen state runs `_syncEmoji`, which creates or deletes the emoji panel. Attachment states are
 * made when a card is first measured, painted or clicked, and they are owned here by item id. Menu
 * choices go to the screen state, clicks on attachment parts to the attachment state.
 */
#include "screens/saved_messages/saved_messages_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include "base/values.h"
#include "base/detach.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "screens/saved_messages/saved_card_media.h"
#include "screens/saved_messages/saved_card_painter.h"
#include "screens/saved_messages/saved_messages_screen_state.h"
#include "screens/saved_messages/saved_note_composer.h"
#include "services/saved/saved_messages_service.h"
#include "theme/chat_style.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/saved_style.h"
#include "theme/velmora_palette.h"
#include "ui/widget_screen_host.h"
#include "widgets/composer_emoji_panel.h"
#include "screens/conversation/chat_composer.h"

namespace quelto {

namespace {

QLabel *plainLabel(const QString &text, int pixels, QRgb colour, QWidget *parent, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    // Fixing the format stops `QLabel` from guessing that a text is rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = ChatStyle::emojiFont(label->font(), pixels);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    label->setFont(font);
    label->setStyleSheet(KitStyle::clearText(colour));
    return label;
}

QWidget *buildEmptyState(QWidget *parent)
{
    auto *empty = new QWidget(parent);
    empty->setObjectName(QStringLiteral("saved-empty"));
    auto *column = new QVBoxLayout(empty);
    column->addStretch(1);
    auto *icon = new QLabel(empty);
    icon->setTextFormat(Qt::PlainText);
    icon->setObjectName(QStringLiteral("saved-empty-icon"));
    icon->setPixmap(materialIcon(QStringLiteral("bookmark_border"), 56, QColor(VelmoraPalette::kAccent)).pixmap(56, 56));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    QLabel *heading = plainLabel(QStringLiteral("Важное — под рукой"), 18, VelmoraPalette::kOnSurface, empty, true);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    QLabel *hint = plainLabel(QStringLiteral("Напишите заметку или выберите «Сохранить»\nв меню сообщения в чате."), 14,
                              VelmoraPalette::kSecondaryText, empty);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    column->addStretch(1);
    return empty;
}

}  // namespace

// Turns the store's order round: items 3, 2, 1 are kept as 1, 2, 3. References handed out by
// `messageAt` end here, so the model has to be given the source again afterwards, as `_rebuild`
// does.
void SavedItemsSource::setItems(const QList<QVariantMap> &items)
{
    m_items.clear();
    m_items.reserve(items.size());
    for (auto it = items.crbegin(); it != items.crend(); ++it)
        m_items.append(*it);
}

QString SavedItemsSource::messageIdOf(const QVariantMap &record) const { return asText(record.value(QStringLiteral("id"))); }

// Makes a host of its own. The members' declaration order matters: `m_ownHost` has to exist before
// `m_host` points at it, and `m_host` before `m_state` takes a reference to it. Destruction runs
// the other way, so the state goes before the host.
SavedMessagesScreen::SavedMessagesScreen(QString owner, SavedMessagesService &saved, SavedMediaEnvironment media,
                                         bool asPage, QWidget *parent)
    : QWidget(parent), m_ownHost(std::make_unique<WidgetScreenHost>(this)), m_host(m_ownHost.get()), m_saved(saved),
      m_env(std::move(media)), m_state(std::make_unique<SavedMessagesScreenState>(std::move(owner), saved, *m_host))
{
    _build(asPage);
}

// Here `m_ownHost` stays null and the host belongs to the caller, who must keep it alive longer
// than this screen.
SavedMessagesScreen::SavedMessagesScreen(QString owner, SavedMessagesService &saved, SavedMediaEnvironment media,
                                         ScreenHost &host, bool asPage, QWidget *parent)
    : QWidget(parent), m_host(&host), m_saved(saved), m_env(std::move(media)),
      m_state(std::make_unique<SavedMessagesScreenState>(std::move(owner), saved, host))
{
    _build(asPage);
}

SavedMessagesScreen::~SavedMessagesScreen()
{
    // The players go with their cards, before the list that paints them.
    disconnect(m_state.get(), nullptr, this, nullptr);
    // These states are created without a parent, so nothing else deletes them. They were given
    // `*m_host`, which may be our own host, and so must go while the members still exist.
    qDeleteAll(m_attachments);
    m_attachments.clear();
}

// Creates the widgets from top to bottom, then connects the signals, and fills the list last,
// because `_rebuild` uses the model, the list and the empty view.
void SavedMessagesScreen::_build(bool asPage)
{
    setObjectName(QStringLiteral("savedMessages"));
    setProperty("owner", m_state->owner());
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(SavedStyle::page());
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("saved-top-bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(SavedStyle::topBar());
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 8, 16, 8);
    if (asPage) {
        auto *back = new QPushButton(bar);
        back->setObjectName(QStringLiteral("saved-back"));
        back->setIcon(materialIcon(QStringLiteral("arrow_back"), 22, QColor(VelmoraPalette::kAccent)));
        back->setIconSize(QSize(22, 22));
        back->setFixedSize(40, 40);
        back->setFlat(true);
        back->setCursor(Qt::PointingHandCursor);
        back->setStyleSheet(KitStyle::flatButton(QStringLiteral("QPushButton")));
        connect(back, &QPushButton::clicked, this, [this] { m_host->closeScreen(); });
        barRow->addWidget(back);
    }
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    QLabel *title = plainLabel(QStringLiteral("Сохранённое"), 18, VelmoraPalette::kOnSurface, bar, true);
    title->setObjectName(QStringLiteral("saved-title"));
    QLabel *subtitle = plainLabel(QStringLiteral("Только на этом устройстве"), 12, VelmoraPalette::kSecondaryText, bar);
    subtitle->setObjectName(QStringLiteral("saved-subtitle"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    barRow->addLayout(titles, 1);
    m_column->addWidget(bar);

    // The media object gets a way to ask for attachment states rather than the states themselves,
    // so one is made only when a card needs it. The callback holds a bare `this`.
    m_media = std::make_shared<SavedCardMedia>([this](const QVariantMap &item) { return _attachmentFor(item); });
    m_model = new MessageListModel(this);
    m_model->setDaySeparators(false);
    m_list = new MessageListView(this);
    m_list->setObjectName(QStringLiteral("saved-list"));
    m_list->setRowPainter(std::make_shared<SavedCardPainter>());
    BubbleContext context;
    context.currentUser = m_state->owner();
    context.font = font();
    context.media = m_media;
    m_list->setBubbleContext(context);
    m_list->setModel(m_model);
    // A picture that finishes decoding only needs a repaint: its box has a fixed height, so no row
    // has to be measured again.
    connect(&m_media->pictures(), &PictureCache::decoded, m_list->viewport(), qOverload<>(&QWidget::update));
    m_empty = buildEmptyState(this);
    // The list and the empty view have the same stretch and `_rebuild` shows just one of them, so
    // either fills the space between the bar and the composer.
    m_column->addWidget(m_list, 1);
    m_column->addWidget(m_empty, 1);

    m_composer = new SavedNoteComposer(*m_state, this);
    m_column->addWidget(m_composer);

    connect(m_list, &MessageListView::contextMenuRequested, this, &SavedMessagesScreen::openMenu);
    connect(m_list, &MessageListView::mediaClicked, this,
            [this](const QVariantMap &item, MediaPart part) { mediaClicked(item, int(part)); });
    connect(&m_saved, &SavedMessagesService::changesChanged, this, &SavedMessagesScreen::_rebuild);
    // This signal also comes with each change of the note's text, so `_syncEmoji` has to be cheap
    // when the panel is already right.
    connect(m_state.get(), &SavedMessagesScreenState::changed, this, &SavedMessagesScreen::_syncEmoji);
    // The signals report later changes only; the first contents are read here.
    _rebuild();
}

void SavedMessagesScreen::_rebuild()
{
    const QList<QVariantMap> items = m_state->items();
    m_source.setItems(items);
    // Cards that left take their players with them; the others keep theirs.
    QSet<QString> ids;
    for (const QVariantMap &item : items)
        ids.insert(asText(item.value(QStringLiteral("id"))));
    // With states for a and b and a new list of a and c, b is deleted, a keeps its player, and c
    // gets a state on first use. `erase` returns the next position, so the iterator advances only
    // when an entry stays.
    for (auto it = m_attachments.begin(); it != m_attachments.end();) {
        if (ids.contains(it.key())) {
            ++it;
        } else {
            delete it.value();
            it = m_attachments.erase(it);
        }
    }
    // The pointer is the same as before; setting it again makes the model take up the refilled
    // rows.
    m_model->setSource(&m_source);
    m_list->setVisible(!items.isEmpty());
    m_empty->setVisible(items.isEmpty());
}

// Returns the state for the item's id, making it on first use. A known state is returned as it is,
// even if `item` now holds other values. The pointer is only good until `_rebuild` drops the id,
// so callers should not keep it.
SavedAttachmentState *SavedMessagesScreen::_attachmentFor(const QVariantMap &item)
{
    const QString id = asText(item.value(QStringLiteral("id")));
    if (SavedAttachmentState *known = m_attachments.value(id))
        return known;
    auto *attachment = new SavedAttachmentState(item, *m_host, m_env);
    // The id is captured rather than the row, since rows shift as items come and go; the row is
    // looked up when the signal arrives.
    connect(attachment, &SavedAttachmentState::changed, this, [this, id] {
        // A video frame that appears changes the card's height.
        m_model->rowLookChanged(m_model->rowOfId(id));
    });
    // A new frame of a playing video leaves the layout alone, so a repaint is enough.
    connect(attachment, &SavedAttachmentState::frameChanged, m_list->viewport(), qOverload<>(&QWidget::update));
    m_attachments.insert(id, attachment);
    return attachment;
}

void SavedMessagesScreen::openMenu(const QVariantMap &item, const QPoint &globalPos)
{
    PopupMenuRequest menu;
    menu.name = QStringLiteral("savedItemMenu");
    menu.globalPosition = globalPos;
    menu.items = {PopupMenuItem{QStringLiteral("copy"), QStringLiteral("content_copy"), QStringLiteral("Копировать текст")},
                  PopupMenuItem{QStringLiteral("remove"), QStringLiteral("bookmark_remove"),
                                QStringLiteral("Убрать из сохранённого"), {}, true}};
    QPointer<SavedMessagesScreen> self(this);
    // The lambda captures nothing and takes its data as parameters: those are copied into the
    // coroutine's frame, whereas captures would die with the temporary lambda at the first
    // suspension.
    [](QPointer<SavedMessagesScreen> self, PopupMenuRequest menu, QVariantMap item) -> QCoro::Task<void> {
        const std::optional<QString> chosen = co_await self->m_host->popupMenu(std::move(menu));
        // The screen may have been destroyed or left while the menu was open, so `self` is checked
        // before any member is used. An empty choice ends here too.
        if (!self || !chosen || !self->m_host->isShown())
            co_return;
        if (*chosen == QLatin1String("copy"))
            self->m_state->copyText(item);
        else if (*chosen == QLatin1String("remove"))
            co_await self->m_state->remove(item);
    }(self, std::move(menu), item);
}

void SavedMessagesScreen::mediaClicked(const QVariantMap &item, int part)
{
    // Makes the state if the card has none yet, so a click does not depend on an earlier paint.
    SavedAttachmentState *attachment = _attachmentFor(item);
    switch (MediaPart(part)) {
    case MediaPart::picture:
        detach(attachment->viewPicture());
        break;
    case MediaPart::voicePlay:
    case MediaPart::videoPlay:
        detach(attachment->play());
        break;
    case MediaPart::fileCard:
        detach(attachment->download());
        break;
    default:
        break;
    }
}

void SavedMessagesScreen::_syncEmoji()
{
    const bool open = m_state->emojiOpen();
    // The pointer itself records whether the panel is open, so repeated signals neither build a
    // second panel nor rebuild the present one.
    if (open == (m_emojiPanel != nullptr))
        return;
    if (!open) {
        delete m_emojiPanel;
        m_emojiPanel = nullptr;
        return;
    }
    // The height follows the whole window rather than this widget, which may be just one pane of
    // it.
    const int windowHeight = window() ? window()->height() : height();
    m_emojiPanel = new ComposerEmojiPanel(m_composer->field(), composerEmojiPanelHeight(windowHeight), this);
    connect(m_emojiPanel, &ComposerEmojiPanel::closeRequested, this, [this] { m_state->setEmojiOpen(false); });
    // The composer was the last widget added to the column, so the panel lands beneath it.
    m_column->addWidget(m_emojiPanel);
    m_emojiPanel->show();
}

}  // namespace quelto
