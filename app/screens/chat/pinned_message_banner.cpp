/*
 * Shows a chat's pinned messages as a strip of short entries with a counter beside them.
 * setMessages() is the one way in: it keeps the first messages up to a limit, rebuilds the row
 * when something shown has changed, and hides the strip when there are none. A click on an entry
 * or its cross only emits a signal with that message's record; the strip itself stays as it is
 * until setMessages() is called again.
 */
#include "screens/chat/pinned_message_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include "base/values.h"
#include "services/connection/message_record.h"
#include "theme/chat_sheet_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "ui/dialog_kit.h"
#include "widgets/plain_text.h"

namespace quelto {

namespace {
constexpr int kShownLimit = 10;
}

PinnedMessageBanner::PinnedMessageBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pinnedMessageBanner"));
    setFixedHeight(kHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(ChatSheetStyle::kPinnedBannerPadding);
    layout->setSpacing(ChatSheetStyle::kPinnedBannerSpacing);
    auto *pin = new QLabel(this);
    pin->setTextFormat(Qt::PlainText);
    pin->setPixmap(materialIcon(QStringLiteral("push_pin"), 18, QColor::fromRgba(VelmoraPalette::kAccent)).pixmap(18, 18));
    layout->addWidget(pin);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(ChatSheetStyle::clearSheet());
    // Has no parent yet; setWidget() hands it to the scroll area.
    m_row = new QWidget;
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(kEntrySpacing);
    m_scroll->setWidget(m_row);
    layout->addWidget(m_scroll, 1);
    m_counter = new QLabel(this);
    m_counter->setTextFormat(Qt::PlainText);
    m_counter->setObjectName(QStringLiteral("pinnedCounter"));
    m_counter->setStyleSheet(ChatSheetStyle::strongTextSheet(VelmoraPalette::kAccent));
    layout->addWidget(m_counter);
    // Hidden until setMessages() brings at least one message.
    setVisible(false);
}

void PinnedMessageBanner::setMessages(const QList<QVariantMap> &messages, const QString &fallback, const QString &unpinTip)
{
    const QList<QVariantMap> shown = messages.mid(0, kShownLimit);
    // Only the kept messages are compared, so a change in the eleventh causes no rebuild. An
    // unchanged call leaves the existing buttons alone.
    if (shown == m_messages && fallback == m_fallback && unpinTip == m_unpinTip)
        return;
    m_messages = shown;
    m_fallback = fallback;
    m_unpinTip = unpinTip;
    // The entries and the closing stretch are all added again below, so the old ones have to go
    // first.
    dialog_kit::clearLayout(m_rowLayout);
    for (int i = 0; i < m_messages.size(); ++i) {
        const QVariantMap record = m_messages.at(i);
        // Line breaks and runs of spaces become single spaces, so "hi\n  there" reads "hi there".
        // A text of blanks alone ends up empty and gets the fallback.
        QString text = asText(record.value(MessageKey::text)).simplified();
        if (text.isEmpty())
            text = m_fallback;
        auto *entry = new QWidget(m_row);
        entry->setObjectName(QStringLiteral("pinnedEntry:%1").arg(i));
        entry->setMaximumWidth(kEntryMaxWidth);
        auto *entryLayout = new QHBoxLayout(entry);
        entryLayout->setContentsMargins(0, 0, 0, 0);
        entryLayout->setSpacing(ChatSheetStyle::kPinnedEntrySpacing);
        auto *label = new QPushButton(entry);
        label->setObjectName(QStringLiteral("pinnedText"));
        label->setFlat(true);
        label->setCursor(Qt::PointingHandCursor);
        label->setStyleSheet(ChatSheetStyle::pinnedEntrySheet());
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, kEntryMaxWidth - 28));
        // The button may show a shortened text, so the whole one is kept here for entryTexts().
        label->setProperty("fullText", text);
        // The record is captured by value, so the signal stays right after m_messages has been
        // replaced.
        connect(label, &QPushButton::clicked, this, [this, record] { Q_EMIT jumpRequested(record); });
        auto *close = new QToolButton(entry);
        close->setObjectName(QStringLiteral("pinnedUnpin"));
        close->setAutoRaise(true);
        close->setToolTip(plainToolTip(m_unpinTip));
        close->setIcon(materialIcon(QStringLiteral("close"), 14, QColor::fromRgba(VelmoraPalette::kSecondaryText)));
        connect(close, &QToolButton::clicked, this, [this, record] { Q_EMIT unpinRequested(record); });
        entryLayout->addWidget(label, 1);
        entryLayout->addWidget(close);
        m_rowLayout->addWidget(entry);
    }
    // Takes up the spare width, so a few entries stay together at the start of the row.
    m_rowLayout->addStretch(1);
    m_counter->setText(counterText());
    setVisible(!m_messages.isEmpty());
}

QString PinnedMessageBanner::counterText() const
{
    // Three messages give "3/10"; twelve give "10/10", because m_messages is already cut to the
    // limit.
    return QStringLiteral("%1/%2").arg(m_messages.size()).arg(kShownLimit);
}

QStringList PinnedMessageBanner::entryTexts() const
{
    QStringList texts;
    for (const QPushButton *label : m_row->findChildren<QPushButton *>(QStringLiteral("pinnedText")))
        texts.append(label->property("fullText").toString());
    return texts;
}

void PinnedMessageBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(VelmoraPalette::kSurfaceGlass));
    // Drawn after the ground, or the fill would cover this one-pixel line along the bottom edge.
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(VelmoraPalette::kOutline));
}

}  // namespace quelto
