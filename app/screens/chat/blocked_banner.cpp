/*
 * Builds a single row of icon, notice and flat button, and paints a frame behind it. Both texts
 * stay empty until setTexts fills them. A click on the button only leaves as editRequested, so the
 * banner's owner has to connect that signal for the button to do something.
 */
#include "screens/chat/blocked_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "screens/chat/banner_frame.h"
#include "theme/chat_sheet_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"

namespace quelto {

BlockedBanner::BlockedBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("blocked-banner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(ChatSheetStyle::kBlockedBannerPadding);
    row->setSpacing(ChatSheetStyle::kBlockedBannerSpacing);
    auto *icon = new QLabel(this);
    icon->setTextFormat(Qt::PlainText);
    icon->setPixmap(materialIcon(QStringLiteral("block"), 20, QColor::fromRgba(VelmoraPalette::kFailure)).pixmap(20, 20));
    row->addWidget(icon);
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("blocked-banner-text"));
    m_notice->setWordWrap(true);
    // Shows characters such as < and & as they are instead of letting the label detect rich text.
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setStyleSheet(ChatSheetStyle::textSheet(VelmoraPalette::kOnSurface));
    // Takes all the spare width, which keeps the button at the row's end.
    row->addWidget(m_notice, 1);
    m_edit = new QPushButton(this);
    m_edit->setObjectName(QStringLiteral("blocked-banner-edit"));
    m_edit->setCursor(Qt::PointingHandCursor);
    m_edit->setFlat(true);
    m_edit->setStyleSheet(ChatSheetStyle::bannerActionSheet());
    connect(m_edit, &QPushButton::clicked, this, &BlockedBanner::editRequested);
    row->addWidget(m_edit);
}

void BlockedBanner::setTexts(const QString &notice, const QString &edit)
{
    m_notice->setText(notice);
    m_edit->setText(edit);
}

QString BlockedBanner::noticeText() const
{
    return m_notice->text();
}

void BlockedBanner::paintEvent(QPaintEvent *)
{
    paintBannerFrame(*this, VelmoraPalette::kFailure, 0.12f, 0.55f, 1.0, 12);
}

}  // namespace quelto
