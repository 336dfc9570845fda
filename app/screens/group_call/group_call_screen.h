#pragma once

#include "screens/group_call/call_stage.h"
#include "screens/group_call/featured_user_chip.h"
#include "screens/group_call/group_call_screen_state.h"
#include "screens/group_call/host_grace_stage.h"
#include "screens/group_call/invite_overlay.h"
#include "screens/group_call/top_and_bottom_chrome.h"
#include "ui/navigator.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QPushButton;
class QToolButton;

namespace quelto {

class ScreenHost;
class TileMenu;

// The shared avatar of a call member, by exact user name, decoded once per process; a user
// without one is remembered too.
std::optional<QImage> stableCallAvatar(const QString &user,
                                       const std::function<std::optional<QString>(const QString &)> &stored);

// One member's tile: the video cropped to cover (or the avatar), the speaking border, and on
// small tiles the name plate with state icons and the role badge.
class VideoTile : public QWidget {
    Q_OBJECT
public:
    VideoTile(GroupCallEngine &engine, GroupCallMember member, bool featured, bool active, std::optional<QImage> avatar,
              QWidget *parent = nullptr);
    const GroupCallMember &member() const { return m_member; }
    bool featured() const { return m_featured; }
    bool speaking() const { return m_speaking; }
    bool showsVideo() const;
    // The member's menu button, 8 px from the top and the right (none until added).
    TileMenu *addMenu();
    TileMenu *menu() const { return m_menu; }

Q_SIGNALS:
    void tapped();
    void doubleTapped();
    // A long press (the context menu on the desktop).
    void longPressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    GroupCallEngine &m_engine;
    GroupCallMember m_member;
    bool m_featured;
    bool m_active;
    bool m_speaking;
    bool m_me;
    bool m_starter;
    std::optional<QImage> m_avatar;
    QPointer<webrtc::VideoRenderer> m_renderer;
    TileMenu *m_menu = nullptr;
};

// The full-screen page of a group call: the stage (grid, featured member with a strip, host-away
// or waiting), the chrome, the call chat's overlay, composer and emoji strip, the pinned banner,
// the place request and the invitation card, all rebuilt from the engine on each change. The back
// action never pops it by itself.
class GroupCallScreen : public QWidget, public BackRequestHandler {
    Q_OBJECT
public:
    static inline const QStringList kEmojis{"😂", "❤️", "👍", "😍", "😭", "🔥", "🎉", "👏", "🙏", "😎", "🤣", "😘", "💯"};

    // `host` unset: the page's own WidgetScreenHost over the root navigator.
    explicit GroupCallScreen(GroupCallScreenEnvironment environment, ScreenHost *host = nullptr, QWidget *parent = nullptr);
    ~GroupCallScreen() override;

    // The back action never pops the page by itself.
    bool interceptBackRequest() override;
    GroupCallScreenState &state() { return *m_state; }

    CallStage *stage() const { return m_stage; }
    QList<VideoTile *> tiles() const;
    QLabel *statusLabel() const { return m_chrome->statusLabel(); }
    QLabel *titleLabel() const { return m_chrome->titleLabel(); }
    // The call chat's scrolling column (its rows live in its viewport).
    QScrollArea *chatOverlay() const { return m_overlay; }
    QWidget *pinnedBanner() const { return m_pinned; }
    QWidget *composerRow() const { return m_composerRow; }
    QLineEdit *composer() const { return m_field; }
    QWidget *emojiStrip() const { return m_emojiStrip; }
    QPushButton *placeRequest() const { return m_placeRequest; }
    InviteOverlay *inviteCard() const { return m_invite; }
    TopAndBottomChrome *chrome() const { return m_chrome; }
    QLabel *stageText() const { return m_stage->text(); }
    // The host-away stage while the call waits for its host, else none.
    HostGraceStage *hostGraceStage() const { return m_stage->hostGraceStage(); }
    // The chip of the member in front in the stage and spotlight layouts, else none.
    FeaturedUserChip *featuredChip() const { return m_stage->featuredChip(); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _render();
    void _renderStage();
    void _renderChat();
    void _place();

    std::unique_ptr<ScreenHost> m_ownHost;
    ScreenHost *m_host;
    GroupCallScreenEnvironment m_env;
    std::unique_ptr<GroupCallScreenState> m_state;

    CallStage *m_stage;
    TopAndBottomChrome *m_chrome;
    QScrollArea *m_overlay;
    QWidget *m_overlayColumn;
    QList<QVariantMap> m_renderedMessages;
    int m_renderedChatWidth = 0;
    // How far the chat is scrolled up from its newest row, kept while rows come and go.
    int m_chatFromBottom = 0;
    bool m_holdingChatPlace = false;
    QWidget *m_pinned;
    QLabel *m_pinnedText;
    QToolButton *m_unpin;
    QWidget *m_composerRow;
    QLineEdit *m_field;
    QToolButton *m_send;
    QToolButton *m_voice;
    QWidget *m_emojiStrip;
    QPushButton *m_placeRequest;
    InviteOverlay *m_invite;
    bool m_rendering = false;
};

}  // namespace quelto
