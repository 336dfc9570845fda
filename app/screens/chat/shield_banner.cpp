#include "screens/chat/shield_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/chat/banner_frame.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"

namespace quelto {

namespace {

// The text laid out in at most `lines` lines of `width`, the last one cut with an ellipsis.
QString elidedLines(const QString &text, const QFont &font, int width, int lines)
{
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList shown;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        if (i == lines - 1 && line.textStart() + line.textLength() < text.size())
            shown.append(QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width));
        else
            shown.append(part.trimmed());
    }
    layout.endLayout();
    return shown.join(QLatin1Char('\n'));
}

}  // namespace

ShieldBanner::ShieldBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shield-banner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 14, 18, 10);
    row->setSpacing(12);
    auto *shield = new QLabel(this);
    shield->setPixmap(materialIcon(QStringLiteral("shield"), 26, QColor::fromRgba(VelmoraPalette::kAccent)).pixmap(26, 26));
    row->addWidget(shield, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("shield-banner-title"));
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Bold);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(VelmoraPalette::css(VelmoraPalette::kAccent)));
    m_body = new QLabel(this);
    m_body->setObjectName(QStringLiteral("shield-banner-warning"));
    m_body->setTextFormat(Qt::PlainText);
    m_body->setStyleSheet(QStringLiteral("color: %1;").arg(VelmoraPalette::css(VelmoraPalette::kOnSurface)));
    m_onDevice = new QLabel(this);
    QFont small = m_onDevice->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_onDevice->setFont(small);
    m_onDevice->setStyleSheet(QStringLiteral("color: %1;").arg(VelmoraPalette::css(VelmoraPalette::kSecondaryText)));
    m_check = new QPushButton(this);
    m_check->setObjectName(QStringLiteral("shield-banner-check"));
    m_check->setCursor(Qt::PointingHandCursor);
    m_check->setFlat(true);
    m_check->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; font-weight: 600; padding: 2px 0; text-align: left; }")
                               .arg(VelmoraPalette::css(VelmoraPalette::kAccent)));
    connect(m_check, &QPushButton::clicked, this, &ShieldBanner::checkRequested);
    column->addWidget(m_title);
    column->addWidget(m_body);
    column->addWidget(m_onDevice);
    column->addWidget(m_check, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("shield-banner-close"));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setIcon(materialIcon(QStringLiteral("close"), 18, QColor::fromRgba(VelmoraPalette::kSecondaryText)));
    connect(m_close, &QToolButton::clicked, this, &ShieldBanner::dismissRequested);
    row->addWidget(m_close, 0, Qt::AlignTop);
}

void ShieldBanner::setTexts(const Texts &texts)
{
    m_title->setText(texts.title);
    m_onDevice->setText(texts.onDevice);
    m_check->setText(texts.checkContact);
    m_close->setToolTip(texts.hide);
}

void ShieldBanner::setWarning(const QString &warning)
{
    if (warning == m_warning)
        return;
    m_warning = warning;
    elide();
}

void ShieldBanner::elide()
{
    m_body->setText(elidedLines(m_warning, m_body->font(), m_body->width(), 2));
}

void ShieldBanner::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void ShieldBanner::paintEvent(QPaintEvent *)
{
    paintBannerFrame(*this, VelmoraPalette::kAccent, 0.10f, 0.75f, 1.2, 14);
}

}  // namespace quelto
