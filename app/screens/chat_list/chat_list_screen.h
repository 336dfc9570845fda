#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include "screens/chat_list/chat_list_screen_state.h"
#include "ui/widget_screen_host.h"

class QLabel;
class QPushButton;
class QToolButton;
class QStackedWidget;

namespace quelto {

class ChatListPane;

// The main screen after sign-in: the conversation list with its three sections (chats, calls,
// settings). From 900 logical pixels on it is wide: a rail of section buttons at the left and, in
// the chats section, the list pane beside the open conversation. Below that it is narrow: one
// section at a time over a bottom bar, and conversations open as pages.
class ChatListScreen : public QWidget {
    Q_OBJECT
public:
    explicit ChatListScreen(ChatListEnvironment environment, ChatListScreenState::Timings timings = {},
                            QWidget *parent = nullptr);
    ~ChatListScreen() override;

    // Over the process-wide services.
    static ChatListScreen *standard(const SignInEnvironment &signIn);

    ChatListScreenState &state() { return *m_state; }
    ChatListPane *listPane() const { return m_listPane; }
    QWidget *rail() const { return m_rail; }
    QWidget *bottomBar() const { return m_bottomBar; }
    QWidget *conversationPane() const { return m_conversationPane; }
    // The conversation shown in the right pane, or null when the placeholder shows.
    QWidget *paneContent() const { return m_paneContent; }
    QWidget *panePlaceholder() const { return m_placeholder; }
    QWidget *sectionPage() const { return m_sectionPage; }
    QPushButton *railButton(int index) const;
    QToolButton *deckButton(int index) const;
    QPushButton *commandButton() const { return m_command; }
    bool isWideLayout() const { return m_wide; }

    // Draws the state now instead of on the next turn of the event loop.
    void renderNow();
    // Whether a redraw is queued and not yet done.
    bool renderPending() const { return m_renderScheduled; }

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    void scheduleRender();
    void render();
    void renderPane();
    void renderSection();
    // The section buttons with their pulse badges.
    void renderSectionButtons();
    // What a pulse change alters (the badges and the connection badge's count), once per turn:
    // the rows and the rest of the list stay as they are.
    void schedulePulseRender();
    QWidget *buildSectionPage(int section);

    WidgetScreenHost m_host;
    std::unique_ptr<ChatListScreenState> m_state;
    bool m_wide = false;
    bool m_renderScheduled = false;
    bool m_pulseRenderScheduled = false;

    QWidget *m_rail = nullptr;
    QList<QPushButton *> m_railButtons;
    QWidget *m_bottomBar = nullptr;
    QList<QToolButton *> m_deckButtons;
    QPushButton *m_command = nullptr;
    QWidget *m_chatsSection = nullptr;
    ChatListPane *m_listPane = nullptr;
    QWidget *m_divider = nullptr;
    QWidget *m_conversationPane = nullptr;
    QWidget *m_placeholder = nullptr;
    QLabel *m_placeholderTitle = nullptr;
    QLabel *m_placeholderSubtitle = nullptr;
    QPointer<QWidget> m_paneContent;
    QString m_paneKey;
    QWidget *m_sectionHost = nullptr;
    QPointer<QWidget> m_sectionPage;
    int m_sectionShown = 0;
};

}  // namespace quelto
