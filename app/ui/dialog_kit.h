#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QVariant>

#include "theme/kit_style.h"
#include "ui/requests.h"

class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QWidget;

namespace quelto::dialog_kit {

// A text of a dialog: wrapped, named for tests and style sheets, at `pointSize` (0: the parent's
// size), bold or of the parent's weight, always plain text (names and messages in it come from outside).
// With `ownFont` the label holds the font it starts with, whatever its parent's font does later;
// without it, a label of the parent's size and weight follows its parent.
struct LabelSpec {
    QString name{};
    int pointSize = 0;
    bool bold = false;
    bool ownFont = true;
};
QLabel *dialogLabel(const QString &text, QWidget *parent, const LabelSpec &spec = {});

// A pill button of a dialog in the look `look` (see KitStyle), filled or plain, in `colour`.
QPushButton *dialogButton(const QString &text, const QString &name, bool filled, const KitStyle::ButtonLook &look,
                          QWidget *parent, QRgb colour = VelmoraPalette::kAccent);

// A button of a choice dialog: its text, icon and the value it closes with (invalid: no result).
// Without a name it is named "choice:<label>".
struct ChoiceButton {
    QString label;
    QString icon{};
    QVariant value{};
    bool filled = false;
    QString name{};
};

// The button of `spec`, not yet connected.
QPushButton *choiceButton(const ChoiceButton &spec, const KitStyle::ButtonLook &look, QWidget *parent);
// The buttons of a dialog at its right, each closing it with its value.
QHBoxLayout *choiceButtonRow(const QList<ChoiceButton> &buttons, const CloseWith &close, const KitStyle::ButtonLook &look,
                             QWidget *parent);

// A dialog that asks for one of a few answers: a text and a row of buttons. With a title icon the
// title stands in the body beside it; without one, in the dialog's title bar.
struct ChoiceDialog {
    QString name;
    QString title;
    QString text;
    QList<ChoiceButton> buttons;
    bool dismissible = true;
    QString titleIcon{};
    QColor titleIconColour{};
    QString textName = QStringLiteral("choiceText");
    bool scrollText = false;  // a long text scrolls in a box of at most KitStyle::kChoiceScrollMaxHeight
    KitStyle::ChoiceLook look = KitStyle::kCallChoice;
};
DialogRequest choiceDialog(const ChoiceDialog &dialog);

// How clearLayout disposes of the widgets it takes out of a layout.
enum class Disposal {
    now,    // deleted at once
    later,  // hidden, unnamed and out of the page at once, deleted on a later turn: one of them may
            // be the sender of the event being handled
};
// Empties `layout` but for its last `keep` items, inner layouts included.
void clearLayout(QLayout *layout, Disposal disposal = Disposal::now, int keep = 0);

// Brings `widget` into view in every scroll area it sits in (a sheet's page, the sheet itself),
// the innermost first, once the layouts have taken in what changed: a result that arrives below
// the fold is shown without the user scrolling for it.
void revealInScrollAreas(QWidget *widget);

}  // namespace quelto::dialog_kit
