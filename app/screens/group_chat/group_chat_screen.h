#pragma once

#include "base/once_per_turn.h"

#include <QVariantMap>
#include <QWidget>

#include <memory>

#include "screens/group_chat/group_chat_environment.h"

class QLabel;
class QStackedWidget;

namespace quelto {

class ChatComposer;
class GroupBubblePainter;
class GroupCallBanner;
class GroupCallMiniWindow;
class GroupMaintenancePage;
class GroupChatHeader;
class GroupChatScreenState;
class GroupPinnedStrip;
class GroupSearchBar;
class MessageListModel;
class MessageListView;
class ScreenHost;
template <class State>
class StateMessageRows;

// The page of one group conversation: header, search bar, pinned strip, the message list (oldest
// message at the top) and the composer. It renders its state and forwards input to it; long
// presses and double clicks on a bubble are reported for the message actions to come.
class GroupChatScreen : public QWidget {
    Q_OBJECT
public:
    // Over its own state and a host for the root window.
    GroupChatScreen(const QVariantMap &group, GroupChatEnvironment environment, bool asPage, QWidget *parent = nullptr);
    // Over a state and host the caller owns (tests).
    GroupChatScreen(GroupChatScreenState &state, GroupChatEnvironment environment, ScreenHost &host, bool asPage,
                    QWidget *parent = nullptr);
    ~GroupChatScreen() override;

    GroupChatScreenState &state() const { return *m_state; }
    GroupChatHeader *header() const { return m_header; }
    GroupSearchBar *searchBar() const { return m_searchBar; }
    GroupPinnedStrip *pinnedStrip() const { return m_pinned; }
    MessageListView *list() const { return m_list; }
    ChatComposer *composer() const { return m_composer; }
    GroupCallBanner *callBanner() const { return m_banner; }
    GroupCallMiniWindow *miniWindow() const { return m_miniWindow; }
    GroupMaintenancePage *maintenancePage() const { return m_maintenance; }
    const GroupBubblePainter &bubblePainter() const { return *m_painter; }
    // "loading", "empty" or "list": what the list area shows.
    QString listAreaMode() const;

    void showMembers();
    void openAddMembers();

Q_SIGNALS:
    void messageLongPressed(const QVariantMap &message);
    void messageMenuRequested(const QVariantMap &message, const QPoint &globalPos);
    void replyRequested(const QVariantMap &message);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class ListViewport;
    void build();
    void render();
    void wireComposer();
    void syncComposerFromController();
    void placeOverlays();

    GroupChatEnvironment m_env;
    std::unique_ptr<ScreenHost> m_ownHost;
    std::unique_ptr<GroupChatScreenState> m_ownState;
    GroupChatScreenState *m_state;
    ScreenHost *m_host;
    bool m_asPage;
    bool m_opened = false;

    GroupChatHeader *m_header = nullptr;
    GroupSearchBar *m_searchBar = nullptr;
    GroupPinnedStrip *m_pinned = nullptr;
    QStackedWidget *m_listArea = nullptr;
    MessageListModel *m_model = nullptr;
    MessageListView *m_list = nullptr;
    ChatComposer *m_composer = nullptr;
    GroupCallBanner *m_banner = nullptr;
    GroupCallMiniWindow *m_miniWindow = nullptr;
    GroupMaintenancePage *m_maintenance = nullptr;
    bool m_syncingComposer = false;
    std::shared_ptr<GroupBubblePainter> m_painter;
    std::unique_ptr<StateMessageRows<GroupChatScreenState>> m_rows;
    std::unique_ptr<ListViewport> m_viewport;
    // The state's changes of one turn of the event loop drawn once (a burst of frames).
    OncePerTurn *m_renderTurn = nullptr;
};

}  // namespace quelto
