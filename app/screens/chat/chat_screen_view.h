#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace quelto {

class ChatComposer;
class ChatHeader;
class ComposerEmojiPanel;
class MessageListModel;
class MessageListView;
class ScrollToLatestButton;

// The frame of the one-to-one conversation: header, the banner slot, the message list with its
// scroll-to-latest button, the composer and (when open) the emoji panel, over the chat background.
// It holds no conversation state; the screen binds it to the state.
class ChatScreenView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kScrollButtonRight = 24;
    static constexpr int kScrollButtonBottom = 18;

    explicit ChatScreenView(QWidget *parent = nullptr);

    ChatHeader *header() const { return m_header; }
    QVBoxLayout *bannerSlot() const { return m_banners; }
    MessageListModel *model() const { return m_model; }
    MessageListView *list() const { return m_list; }
    ScrollToLatestButton *scrollToLatest() const { return m_scrollButton; }
    ChatComposer *composer() const { return m_composer; }
    ComposerEmojiPanel *emojiPanel() const { return m_emojiPanel; }

    // Opens or closes the emoji panel (bound to the composer's field).
    void setEmojiPanelShown(bool shown);
    bool isEmojiPanelShown() const { return m_emojiPanel != nullptr; }
    // The chat background: none (the diagonal gradient), a path whose file is gone (the plain
    // page colour; checked on every call) or a picture, decoded once per path, scaled to cover and
    // drawn at `opacity` over the page colour. While a new picture does not decode, the last one
    // stays.
    void setBackground(const std::optional<QString> &path, double opacity);
    enum class BackgroundKind { gradient, plain, picture };
    BackgroundKind backgroundKind() const { return m_backgroundKind; }
    // How often a picture was decoded (once per path).
    int backgroundDecodes() const { return m_backgroundDecodes; }

Q_SIGNALS:
    void emojiInserted();
    void emojiCloseRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeScrollButton();

    ChatHeader *m_header;
    QVBoxLayout *m_column;
    QVBoxLayout *m_banners;
    MessageListModel *m_model;
    MessageListView *m_list;
    ScrollToLatestButton *m_scrollButton;
    ChatComposer *m_composer;
    ComposerEmojiPanel *m_emojiPanel = nullptr;
    double m_backgroundOpacity = 0.35;
    BackgroundKind m_backgroundKind = BackgroundKind::gradient;
    QString m_backgroundPath;
    QImage m_backgroundImage;
    int m_backgroundDecodes = 0;
};

}  // namespace quelto
