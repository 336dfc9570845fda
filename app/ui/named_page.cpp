/*
 * Builds a page as one column of widgets: an optional back button, then an avatar, a title and an
 * optional subtitle. The widgets are children of the page, so deleting the page removes them too;
 * with no parent given, the caller has to take ownership of the page.
 */
#include "ui/named_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"
#include "ui/avatar_widget.h"
#include "ui/widget_screen_host.h"

namespace quelto {

QWidget *buildNamedPage(const QString &objectName, const QString &title, const QString &subtitle, bool backButton,
                        QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(objectName);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 24);
    if (backButton) {
        auto *bar = new QHBoxLayout;
        auto *back = new QPushButton(page);
        back->setIcon(materialIcon(QStringLiteral("arrow_back"), 22, QColor::fromRgba(VelmoraPalette::kAccent)));
        back->setIconSize(QSize(22, 22));
        back->setObjectName(QStringLiteral("namedPageBack"));
        back->setFixedSize(40, 40);
        back->setFlat(true);
        back->setCursor(Qt::PointingHandCursor);
        back->setStyleSheet(KitStyle::flatButton(QStringLiteral("QPushButton")));
        // With the page as context, the connection ends when the page is destroyed, so the
        // captured pointer is not used after that.
        QObject::connect(back, &QPushButton::clicked, page, [page] { WidgetScreenHost(page).closeScreen(); });
        bar->addWidget(back);
        // Takes up the rest of the row and so holds the button at the left edge.
        bar->addStretch(1);
        column->addLayout(bar);
    }
    // Weighs 1 against 2 for the stretch at the bottom, so the block sits above the middle: of 300
    // spare pixels, 100 go above it and 200 below.
    column->addStretch(1);
    auto *avatar = new AvatarWidget(page, 72);
    avatar->setName(title);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    auto *name = new QLabel(title, page);
    name->setObjectName(QStringLiteral("namedPageTitle"));
    // Keeps markup in a title literal: "<b>A</b>" appears with its tags.
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    QFont font = name->font();
    font.setPointSize(18);
    font.setWeight(QFont::Bold);
    name->setFont(font);
    name->setStyleSheet(KitStyle::textColour(VelmoraPalette::kOnSurface));
    column->addWidget(name);
    // An empty subtitle adds no label, so no row or spacing is spent on it.
    if (!subtitle.isEmpty()) {
        auto *line = new QLabel(subtitle, page);
        line->setObjectName(QStringLiteral("namedPageSubtitle"));
        line->setTextFormat(Qt::PlainText);
        line->setAlignment(Qt::AlignCenter);
        line->setWordWrap(true);
        line->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText));
        column->addWidget(line);
    }
    column->addStretch(2);
    return page;
}

}  // namespace quelto
