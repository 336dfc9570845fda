#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

#include "screens/conversation/message_row_source.h"
#include "screens/saved_messages/saved_attachment_state.h"

class QVBoxLayout;

namespace quelto {

class ComposerEmojiPanel;
class MessageListModel;
class MessageListView;
class SavedCardMedia;
class SavedMessagesScreenState;
class SavedMessagesService;
class SavedNoteComposer;
class ScreenHost;

// The owner's saved items as the list reads them: oldest first, so that the newest stands at the
// bottom next to the note field, each row found by the item's "id".
class SavedItemsSource final : public MessageRowSource {
public:
    // `items` newest first, as the store gives them.
    void setItems(const QList<QVariantMap> &items);
    int messageCount() const override { return int(m_items.size()); }
    const QVariantMap &messageAt(int index) const override { return m_items.at(index); }
    QString messageIdOf(const QVariantMap &record) const override;
    Order order() const override { return Order::newestFirst; }

private:
    QList<QVariantMap> m_items;
};

// The saved-messages screen: a top bar ("Сохранённое", "Только на этом устройстве"), the cards on
// the conversations' message list (or the empty state), the note composer and, while open, the
// emoji panel. The list is read again whenever the store counts a change; the attachment states
// are kept by item id, so a card keeps its player while others come and go.
class SavedMessagesScreen : public QWidget {
    Q_OBJECT
public:
    SavedMessagesScreen(QString owner, SavedMessagesService &saved, SavedMediaEnvironment media, bool asPage,
                        QWidget *parent = nullptr);
    // On a host of the caller's (tests).
    SavedMessagesScreen(QString owner, SavedMessagesService &saved, SavedMediaEnvironment media, ScreenHost &host,
                        bool asPage, QWidget *parent = nullptr);
    ~SavedMessagesScreen() override;

    SavedMessagesScreenState &state() const { return *m_state; }
    MessageListView *list() const { return m_list; }
    MessageListModel *model() const { return m_model; }
    SavedNoteComposer *composer() const { return m_composer; }
    QWidget *emptyView() const { return m_empty; }
    ComposerEmojiPanel *emojiPanel() const { return m_emojiPanel; }
    // The attachment state of the item with this id; null while its card was never drawn.
    SavedAttachmentState *attachment(const QString &id) const { return m_attachments.value(id); }
    SavedCardMedia &media() const { return *m_media; }

    // Opens the item's card menu at a global point (the menu button and a right click).
    void openMenu(const QVariantMap &item, const QPoint &globalPos);
    // A press on a part of a card's attachment.
    void mediaClicked(const QVariantMap &item, int part);

private:
    void _build(bool asPage);
    void _rebuild();
    void _syncEmoji();
    SavedAttachmentState *_attachmentFor(const QVariantMap &item);

    std::unique_ptr<ScreenHost> m_ownHost;
    ScreenHost *m_host;
    SavedMessagesService &m_saved;
    SavedMediaEnvironment m_env;
    std::unique_ptr<SavedMessagesScreenState> m_state;
    SavedItemsSource m_source;
    MessageListModel *m_model = nullptr;
    MessageListView *m_list = nullptr;
    QWidget *m_empty = nullptr;
    SavedNoteComposer *m_composer = nullptr;
    QVBoxLayout *m_column = nullptr;
    ComposerEmojiPanel *m_emojiPanel = nullptr;
    std::shared_ptr<SavedCardMedia> m_media;
    QHash<QString, SavedAttachmentState *> m_attachments;
};

}  // namespace quelto
