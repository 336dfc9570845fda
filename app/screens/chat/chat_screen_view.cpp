/*
 * Builds the conversation page as one column and paints the chat background beneath it. The column
 * is filled once in the constructor, except for the emoji panel, which is added at the bottom when
 * opened and deleted when closed. setBackground() turns a path into a kind, an image and an
 * opacity, and paintEvent() only reads these, so painting touches no file. The scroll button lies
 * over the list outside the column, so placeScrollButton() has to set its position by hand after a
 * resize or a model reset.
 */
#include "screens/chat/chat_screen_view.h"

#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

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
    // The list can change its height while the page keeps its size, for instance when the emoji
    // panel takes its share of the column; resizeEvent() alone would miss that.
    m_list->installEventFilter(this);
    // The stretch of 1 gives the list the spare height, while the other rows have none.
    m_column->addWidget(m_list, 1);
    m_composer = new ChatComposer(this);
    m_column->addWidget(m_composer);
    m_scrollButton = new ScrollToLatestButton(m_list);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ChatScreenView::placeScrollButton);
}

void ChatScreenView::setEmojiPanelShown(bool shown)
{
    // Without this check a second "open" would create another panel and lose the pointer to the
    // first.
    if (shown == isEmojiPanelShown())
        return;
    if (!shown) {
        delete m_emojiPanel;
        // The null pointer is what isEmojiPanelShown() reads as closed.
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

void ChatScreenView::setBackground(const std::optional<QString> &path, double opacity)
{
    const double clamped = std::clamp(opacity, 0.0, 1.0);
    BackgroundKind kind = BackgroundKind::gradient;
    if (path && !path->isEmpty()) {
        kind = QFileInfo::exists(*path) ? BackgroundKind::picture : BackgroundKind::plain;
        if (kind == BackgroundKind::picture && *path != m_backgroundPath) {
            // The path is noted before decoding, so a file that fails to decode is not tried again
            // on the next call with the same path.
            m_backgroundPath = *path;
            ++m_backgroundDecodes;
            QImageReader reader(*path);
            // Applies the orientation stored in the file, so a photo taken sideways is drawn
            // upright.
            reader.setAutoTransform(true);
            const QImage decoded = reader.read();
            if (!decoded.isNull())
                m_backgroundImage = decoded;
        }
        // No picture has ever decoded, so there is nothing to draw.
        if (kind == BackgroundKind::picture && m_backgroundImage.isNull())
            kind = BackgroundKind::plain;
    }
    if (kind == m_backgroundKind && clamped == m_backgroundOpacity)
        return;
    m_backgroundKind = kind;
    m_backgroundOpacity = clamped;
    update();
}

void ChatScreenView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    switch (m_backgroundKind) {
    case BackgroundKind::gradient: {
        QLinearGradient background(0, 0, width(), height());
        background.setColorAt(0, QColor::fromRgba(VelmoraPalette::kSignInGradientTop));
        background.setColorAt(1, QColor::fromRgba(VelmoraPalette::kBackground));
        p.fillRect(rect(), background);
        return;
    }
    case BackgroundKind::plain:
        p.fillRect(rect(), QColor::fromRgba(VelmoraPalette::kBackground));
        return;
    case BackgroundKind::picture: {
        // The picture may be translucent, so the page colour has to lie under it.
        p.fillRect(rect(), QColor::fromRgba(VelmoraPalette::kBackground));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(m_backgroundOpacity);
        // Cover the page, cropping the longer side around the centre.
        const QSize shown = m_backgroundImage.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        // A 1000x1000 picture on a 400x800 page is scaled to 800x800 and starts at x = (400 - 800)
        // / 2 = -200, which cuts 200 pixels from each side.
        const QRect target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
        p.drawImage(target, m_backgroundImage);
        return;
    }
    }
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
    // The event is only observed and still reaches the list.
    return QWidget::eventFilter(watched, event);
}

void ChatScreenView::placeScrollButton()
{
    const QSize size(ScrollToLatestButton::kSize, ScrollToLatestButton::kSize);
    // In a list 600 wide and 500 high the button's right edge comes to 576 and its lower edge to
    // 482.
    m_scrollButton->placeAt(QPoint(m_list->width() - kScrollButtonRight - size.width(),
                                   m_list->height() - kScrollButtonBottom - size.height()));
    m_scrollButton->raise();
}

}  // namespace quelto
