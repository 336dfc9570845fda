/*
 * Lays out a framed warning with a shield, three lines of text, a link button and a close button,
 * and keeps the warning fitted to the width available. setTexts() supplies the fixed wording,
 * setWarning() the message itself; the full warning stays in m_warning, and elide() derives the
 * visible text from it after a new warning or a resize. The buttons only emit signals, so hiding
 * the banner is left to whoever listens.
 */
#include "screens/chat/shield_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/chat/banner_frame.h"
#include "theme/chat_sheet_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "widgets/elided_text.h"
#include "widgets/plain_text.h"

namespace quelto {

// The texts stay empty until setTexts() and setWarning() are called; only the look and the
// connections are fixed here.
ShieldBanner::ShieldBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shield-banner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(ChatSheetStyle::kShieldBannerPadding);
    row->setSpacing(ChatSheetStyle::kShieldBannerSpacing);
    auto *shield = new QLabel(this);
    shield->setTextFormat(Qt::PlainText);
    shield->setPixmap(materialIcon(QStringLiteral("shield"), 26, QColor::fromRgba(VelmoraPalette::kAccent)).pixmap(26, 26));
    row->addWidget(shield, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(ChatSheetStyle::kShieldLineSpacing);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("shield-banner-title"));
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Bold);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(ChatSheetStyle::textSheet(VelmoraPalette::kAccent));
    m_body = new QLabel(this);
    m_body->setObjectName(QStringLiteral("shield-banner-warning"));
    // With the default automatic format, a warning containing tags would be rendered as rich text
    // instead of shown literally.
    m_body->setTextFormat(Qt::PlainText);
    m_body->setStyleSheet(ChatSheetStyle::textSheet(VelmoraPalette::kOnSurface));
    m_onDevice = new QLabel(this);
    m_onDevice->setTextFormat(Qt::PlainText);
    QFont small = m_onDevice->font();
    // Relative to the inherited font: 10 points become 8.5.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_onDevice->setFont(small);
    m_onDevice->setStyleSheet(ChatSheetStyle::textSheet(VelmoraPalette::kSecondaryText));
    m_check = new QPushButton(this);
    m_check->setObjectName(QStringLiteral("shield-banner-check"));
    m_check->setCursor(Qt::PointingHandCursor);
    m_check->setFlat(true);
    m_check->setStyleSheet(ChatSheetStyle::bannerLinkSheet());
    connect(m_check, &QPushButton::clicked, this, &ShieldBanner::checkRequested);
    column->addWidget(m_title);
    column->addWidget(m_body);
    column->addWidget(m_onDevice);
    column->addWidget(m_check, 0, Qt::AlignLeft);
    // The stretch gives the text column all spare width, and with it the width elide() measures.
    row->addLayout(column, 1);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("shield-banner-close"));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setIcon(materialIcon(QStringLiteral("close"), 18, QColor::fromRgba(VelmoraPalette::kSecondaryText)));
    connect(m_close, &QToolButton::clicked, this, &ShieldBanner::dismissRequested);
    row->addWidget(m_close, 0, Qt::AlignTop);
}

// Can be called again with other wording; the warning is not touched. The close button shows only
// an icon, so its text goes into the tool tip.
void ShieldBanner::setTexts(const Texts &texts)
{
    m_title->setText(texts.title);
    m_onDevice->setText(texts.onDevice);
    m_check->setText(texts.checkContact);
    m_close->setToolTip(plainToolTip(texts.hide));
}

// A repeated warning returns early and saves the line breaking.
void ShieldBanner::setWarning(const QString &warning)
{
    if (warning == m_warning)
        return;
    m_warning = warning;
    elide();
}

// Always cuts from m_warning, never from what the label shows, so words lost in a narrow banner
// return when it widens. Before the label has a width the whole warning is set, as there is
// nothing to measure against.
void ShieldBanner::elide()
{
    const int width = m_body->width();
    m_body->setText(width > 0 ? elidedLines(m_warning, m_body->font(), width, 2).join(QLatin1Char('\n')) : m_warning);
}

// A new width breaks the lines elsewhere, so the warning is cut again.
void ShieldBanner::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void ShieldBanner::paintEvent(QPaintEvent *)
{
    // The frame shares the accent colour of the shield and the title.
    paintBannerFrame(*this, VelmoraPalette::kAccent, 0.10f, 0.75f, 1.2, 14);
}

}  // namespace quelto
