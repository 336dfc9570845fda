#pragma once

#include <QColor>
#include <QDate>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTime>
#include <QVariant>

#include <functional>

class QWidget;

namespace quelto {

// What a screen asks of its host, as plain values, so that a fake host can record and answer it.

// Closes the sheet or dialog that a builder made, with a result.
using CloseWith = std::function<void(const QVariant &result)>;
// Builds the content of a custom sheet, dialog or page. `close` ends it with a result.
using ContentBuilder = std::function<QWidget *(QWidget *parent, const CloseWith &close)>;

// A yes/no question. The answer is true only when the confirm button was used.
struct ConfirmRequest {
    QString title;
    QString text;
    QString cancelLabel;
    QString confirmLabel;
    bool destructive = false;    // the confirm button in red
    bool confirmFilled = false;  // the confirm button filled in the accent colour
};

// A text asked for in a dialog or a bottom sheet. No answer (nullopt) when dismissed or cancelled.
struct InputRequest {
    enum class Presentation { Dialog, Sheet };

    QString title{};
    QString text{};  // an explanation above the field, optional
    QString hint{};
    QString initialText{};
    QString confirmLabel{};
    QString cancelLabel{};  // empty: no cancel button (the dialog is dismissed instead)
    int maxLength = 0;    // 0: unlimited; otherwise the field stops at the limit and shows a counter
    bool multiline = false;
    int minLines = 1;
    int maxLines = 1;
    bool allowEmpty = false;  // when false, the confirm button is disabled while the text is blank
    bool selectInitialText = false;  // the field starts with its initial text selected
    bool requireChange = false;      // the confirm button is disabled while the trimmed text equals the initial text
    Presentation presentation = Presentation::Dialog;
    QString titleIcon{};    // icon-font name shown before the title, optional
    QString confirmIcon{};  // icon-font name on the confirm button, optional
    bool wideConfirm = false;  // the confirm button spans the whole width (no cancel button then)
};

// One row of an action sheet.
struct SheetAction {
    QString id;  // the sheet's answer when this row is chosen
    QString icon;  // the name of its icon in the icon font ("push_pin"), or empty
    QString title;
    QString subtitle{};
    bool destructive = false;
    bool checked = false;
    bool enabled = true;
};

// A bottom sheet with a list of choices. The answer is the chosen row's id, nullopt when dismissed.
struct ActionSheetRequest {
    QString title;
    QList<SheetAction> actions;
};

// A custom bottom sheet; `name` identifies it to a fake host.
struct SheetRequest {
    QString name;
    ContentBuilder build;
    double maxHeightFraction = 0.9;
    int maxWidth = 640;  // 0: the whole width
    bool dragHandle = true;
    bool dismissible = true;
    QColor background;  // invalid: the theme's surface colour
};

// A custom dialog; `name` identifies it to a fake host.
struct DialogRequest {
    QString name;
    QString title;
    ContentBuilder build;
    int maxWidth = 560;
    bool dismissible = true;
    double scrimOpacity = -1;  // below 0: the theme's scrim; otherwise black at this opacity
    bool popIn = false;        // opens with a fade and a slight overshooting scale
};

// One entry of a popup menu at the pointer; a separator has no value.
struct PopupMenuItem {
    QString value{};  // the menu's answer when this entry is chosen
    QString icon{};   // the name of its icon in the icon font, or empty
    QString label{};
    QString subtitle{};  // a small second line, optional
    bool danger = false;
    bool separator = false;
    bool enabled = true;
    QColor colour{};  // the icon's colour; invalid: the label's
};

// A menu opened at a point in global coordinates. The answer is the chosen entry's value, nullopt
// when it closed without a choice.
// A menu opens at `globalPosition`, moved as little as needed to stay inside the window it opens
// from (leftwards and upwards near the right and bottom edges).
struct PopupMenuRequest {
    QString name{};
    QPoint globalPosition{};
    QList<PopupMenuItem> items{};
    // The labels are emoji: drawn in the colour emoji font.
    bool emojiLabels = false;
};

// A page to push; `name` is its route name in the navigator.
struct PageRequest {
    QString name;
    std::function<QWidget *()> build;
};

struct FilePickRequest {
    enum class Kind { AnyFile, Image, Video };
    Kind kind = Kind::AnyFile;
    QString title;
};

// A day chosen in a calendar from `first` to `last`, starting on `initial`.
struct DatePickRequest {
    QDate initial;
    QDate first;
    QDate last;
    QString title{};
};

// An hour and minute, starting on `initial`.
struct TimePickRequest {
    QTime initial;
    QString title{};
};

struct PickedFile {
    QString path;
    QString name;
    friend bool operator==(const PickedFile &, const PickedFile &) = default;
};

}  // namespace quelto
