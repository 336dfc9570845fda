#pragma once

#include <QColor>
#include <QString>

#include "theme/velmora_palette.h"
#include "ui/requests.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

// The builders every panel of the private chat makes its labels, buttons, title rows and two-choice
// dialogs with, so that all of them look alike.
namespace quelto::chat_panels_detail {

QColor rgba(QRgb value);
QLabel *textLabel(const QString &text, QWidget *parent, const char *name = nullptr, int pointSize = 0, bool bold = false);
QLabel *iconLabel(const QString &icon, const QColor &colour, int size, QWidget *parent);
QPushButton *button(const QString &text, const QString &name, bool filled, QWidget *parent,
                    QRgb colour = VelmoraPalette::kAccent);
// A title row: an icon and a bold title.
QHBoxLayout *titleRow(const QString &icon, const QColor &colour, const QString &title, QWidget *parent);
// A two-choice dialog: an icon, a title, a text and the refusing and the filled accepting button.
DialogRequest choiceDialog(const QString &name, const QString &icon, const QColor &iconColour, const QString &title,
                           const QString &text, const QString &no, const QString &yes, bool dismissible, bool scrollText);

}  // namespace quelto::chat_panels_detail
