/*
 * Draws and wires one clickable line of the settings page, plus the heading label above a section.
 * The title and subtitle are child labels placed by a layout, while the icon and the hover ground
 * are painted by the entry itself, so the layout's left margin and the painted icon box have to
 * agree. A click anywhere on the entry is passed on to the optional switch, whose own state is the
 * only on/off state kept here. Changing the danger flag restyles the labels and repaints the icon.
 */
#include "screens/settings/settings_widgets.h"
#include "widgets/switch_toggle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/settings_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

SettingsEntry::SettingsEntry(const QString &objectName, const QString &icon, QWidget *parent, bool withSwitch)
    : QAbstractButton(parent), m_icon(icon)
{
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    // The left margin is space for the icon, which paintEvent draws outside the layout: 16 pixels
    // before it, kEntryIconSize for it, 18 after it. Change it together with the box in
    // paintEvent.
    row->setContentsMargins(SettingsStyle::kEntryIconSize + 34, 8, 12, 8);
    row->setSpacing(10);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("title"));
    m_subtitle = new QLabel(this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setWordWrap(true);
    // The labels cover much of the entry; letting mouse events through makes a press on the text
    // count as a press on the button.
    for (QLabel *label : {m_title, m_subtitle})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    if (withSwitch) {
        m_switch = new SwitchToggle(this);
        m_switch->setObjectName(QStringLiteral("switch"));
        row->addWidget(m_switch, 0, Qt::AlignVCenter);
        connect(this, &QAbstractButton::clicked, m_switch, [this] {
            if (m_switch->isEnabled())
                m_switch->click();
        });
    }
    // Gives both labels their first style sheets, so it must come after they are created.
    setDanger(false);
}

void SettingsEntry::setTexts(const QString &title, const QString &subtitle)
{
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    // A hidden label takes no room in the layout, so a title without a subtitle is centred alone.
    m_subtitle->setVisible(!subtitle.isEmpty());
    setAccessibleName(title);
}

void SettingsEntry::setIconName(const QString &icon)
{
    m_icon = icon;
    update();
}

void SettingsEntry::setDanger(bool danger)
{
    m_danger = danger;
    m_title->setStyleSheet(KitStyle::text(danger ? VelmoraPalette::kError : VelmoraPalette::kOnSurface, SettingsStyle::kTitlePixelSize, SettingsStyle::kTitleWeight));
    m_subtitle->setStyleSheet(KitStyle::text(VelmoraPalette::kSecondaryText, SettingsStyle::kCaptionPixelSize));
    update();
}

QString SettingsEntry::title() const
{
    return m_title->text();
}

QString SettingsEntry::subtitle() const
{
    return m_subtitle->text();
}

QSize SettingsEntry::sizeHint() const
{
    const QSize content = QAbstractButton::sizeHint().expandedTo(layout()->sizeHint());
    return {content.width(), std::max(content.height(), SettingsStyle::kEntryHeight)};
}

void SettingsEntry::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(VelmoraPalette::kSurface));
        painter.drawRoundedRect(rect().adjusted(2, 1, -2, -1), SettingsStyle::kEntryRadius, SettingsStyle::kEntryRadius);
    }
    const int size = SettingsStyle::kEntryIconSize;
    const QRectF box(16, (height() - size) / 2.0, size, size);
    IconFont::instance().paint(painter, m_icon, box, QColor(m_danger ? VelmoraPalette::kError : VelmoraPalette::kAccent));
}

QLabel *settingsHeading(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(objectName);
    label->setStyleSheet(SettingsStyle::sectionHeading());
    return label;
}

}  // namespace quelto
