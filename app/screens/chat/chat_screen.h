#pragma once

#include "base/once_per_turn.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <memory>

#include "screens/chat/chat_environment.h"
#include "screens/conversation/message_bubble.h"
#include "ui/navigator.h"

namespace quelto {

class BlockedBanner;
class ChatScreenState;
class ChatScreenView;
class PinnedMessageBanner;
class PrivateChatMedia;
class PrivateChatRows;
class ScreenHost;
class ShieldBanner;
class WidgetScreenHost;

// The one-to-one conversation screen: the widgets of ChatScreenView bound to a ChatScreenState.
// It renders the state on every change, hands the list's rows to the model as they change, and
// forwards what the user does to the state's operations. Actions whose sheets and menus are not
// part of this screen are reported through its signals.
class ChatScreen : public QWidget, public BackRequestHandler {
    Q_OBJECT
public:
    // A conversation with `peer` in the root window: as a page (with a back arrow) or inside the
    // right pane of the conversation list. It opens its state when it is first shown.
    ChatScreen(const QString &peer, ChatEnvironment environment, bool asPage, QWidget *parent = nullptr);
    // Over a state someone else owns and opens (tests).
    ChatScreen(ChatScreenState &state, ChatEnvironment environment, ScreenHost &host, bool asPage, QWidget *parent = nullptr);
    ~ChatScreen() override;

    ChatScreenState &state() const { return *m_state; }
    ChatScreenView *view() const { return m_view; }
    PinnedMessageBanner *pinnedBanner() const { return m_pinnedBanner; }
    PrivateChatMedia *media() const { return m_media.get(); }
    bool isPage() const { return m_asPage; }

    // The back action: closes the emoji panel when it is open, else leaves the screen. True when
    // the screen stays.
    bool handleBack();
    // The window's back action asks first: an open emoji panel closes and the page stays.
    bool interceptBackRequest() override;
    BlockedBanner *blockedBanner() const { return m_blockedBanner; }
    ShieldBanner *shieldBanner() const { return m_shieldBanner; }

Q_SIGNALS:
    // A hover action or pointer gesture on a bubble that opens something this screen does not own
    // (forwarding, editing, the action sheet, the context menu, calling back from a call row).
    void messageActionRequested(quelto::BubbleAction action, const QVariantMap &record);
    void messageMenuRequested(const QVariantMap &record, const QPoint &globalPos);
    void callRequested(bool video);
    void overflowMenuRequested();
    void attachRequested();
    void voiceRecordRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class ListViewport;

    void build();
    void render();
    void syncComposerFromController();
    void onFieldEdited();
    void onMessageAction(BubbleAction action, const QVariantMap &record);
    MessageDayContext dayContext() const;

    ChatEnvironment m_env;
    std::unique_ptr<WidgetScreenHost> m_ownHost;
    std::unique_ptr<ChatScreenState> m_ownState;
    ChatScreenState *m_state;
    ScreenHost *m_host;
    bool m_asPage;
    ChatScreenView *m_view = nullptr;
    PinnedMessageBanner *m_pinnedBanner = nullptr;
    BlockedBanner *m_blockedBanner = nullptr;
    ShieldBanner *m_shieldBanner = nullptr;
    // The key of the finding the shield banner was built for.
    QString m_shieldKey;
    std::unique_ptr<ListViewport> m_viewport;
    std::unique_ptr<PrivateChatRows> m_rows;
    std::shared_ptr<PrivateChatMedia> m_media;
    QString m_contextUser;
    bool m_syncingComposer = false;
    bool m_opened = false;
    bool m_filtering = false;
    // The state's changes of one turn of the event loop drawn once (a burst of frames).
    OncePerTurn *m_renderTurn = nullptr;
};

}  // namespace quelto
