#include "screens/chat/chat_screen_view.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "screens/conversation/chat_composer.h"
#include "screens/chat/chat_header.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "screens/conversation/scroll_to_latest_button.h"
#include "theme/chat_style.h"
#include "widgets/composer_emoji_panel.h"

namespace quelto {

ChatScreenView::ChatScreenView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("private-chat-screen"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_header = new ChatHeader(this);
    m_column->addWidget(m_header);
    m_banners = new QVBoxLayout;
    m_banners->setSpacing(0);
    m_column->addLayout(m_banners);
    m_model = new MessageListModel(this);
    m_list = new MessageListView(this);
    m_list->setModel(m_model);
    m_list->installEventFilter(this);
    m_column->addWidget(m_list, 1);
    m_composer = new ChatComposer(this);
    m_column->addWidget(m_composer);
    m_scrollButton = new ScrollToLatestButton(m_list);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ChatScreenView::placeScrollButton);
}

void ChatScreenView::setEmojiPanelShown(bool shown)
{
    if (shown == isEmojiPanelShown())
        return;
    if (!shown) {
        delete m_emojiPanel;
        m_emojiPanel = nullptr;
        return;
    }
    const int windowHeight = window() ? window()->height() : height();
    m_emojiPanel = new ComposerEmojiPanel(m_composer->field(), composerEmojiPanelHeight(windowHeight), this);
    connect(m_emojiPanel, &ComposerEmojiPanel::inserted, this, &ChatScreenView::emojiInserted);
    connect(m_emojiPanel, &ComposerEmojiPanel::closeRequested, this, &ChatScreenView::emojiCloseRequested);
    m_column->addWidget(m_emojiPanel);
    m_emojiPanel->show();
}

void ChatScreenView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient background(0, 0, 0, height());
    background.setColorAt(0, QColor(VelmoraPalette::kPageTop));
    background.setColorAt(1, QColor(VelmoraPalette::kPageBottom));
    p.fillRect(rect(), background);
}

void ChatScreenView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_emojiPanel)
        m_emojiPanel->setPanelHeight(composerEmojiPanelHeight(window() ? window()->height() : height()));
    placeScrollButton();
}

bool ChatScreenView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::Resize)
        placeScrollButton();
    return QWidget::eventFilter(watched, event);
}

void ChatScreenView::placeScrollButton()
{
    const QSize size(ScrollToLatestButton::kSize, ScrollToLatestButton::kSize);
    m_scrollButton->placeAt(QPoint(m_list->width() - kScrollButtonRight - size.width(),
                                   m_list->height() - kScrollButtonBottom - size.height()));
    m_scrollButton->raise();
}

}  // namespace quelto
