#pragma once

#include <QMargins>
#include <QSize>
#include <QString>

#include "theme/velmora_palette.h"

namespace quelto {

// The parts both conversations share: the composer and its buttons, the voice recording bar, the
// header's buttons and the message list's scroll bar. Colours come from VelmoraPalette.
namespace ConversationStyle {

// A round button of the composer `size` across: filled in gold (send, record) or outlined.
inline QString roundButtonSheet(bool filled, int size)
{
    const QString radius = QString::number(size / 2);
    const auto css = [](QRgb rgb) { return VelmoraPalette::css(rgb); };
    return filled ? QStringLiteral("QToolButton { background: %2; border: none; border-radius: %1px; }"
                                   "QToolButton:hover { background: %3; }")
                        .arg(radius, css(VelmoraPalette::kAccent), css(VelmoraPalette::kAccentBright))
                  : QStringLiteral("QToolButton { background: transparent; border: 1px solid %2; border-radius: %1px; }"
                                   "QToolButton:hover { border-color: %3; }"
                                   "QToolButton:disabled { border-color: %4; }")
                        .arg(radius, css(VelmoraPalette::kBubbleBorder), css(VelmoraPalette::kAccent), css(VelmoraPalette::kOutline));
}

// A button that draws only its icon (the composer's emoji button).
inline QString bareButtonSheet()
{
    return QStringLiteral("QToolButton { background: transparent; border: none; }");
}

// The composer's text field on the bar's own ground.
inline QString composerTextSheet()
{
    return QStringLiteral("QPlainTextEdit { background: transparent; color: %1; border: none; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kOnSurface));
}

// A bar of the composer (the composer itself, the voice recording bar) named `objectName`.
inline constexpr int kBarRadius = 18;
inline QString barSheet(const QString &objectName)
{
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
        .arg(objectName, VelmoraPalette::css(VelmoraPalette::kSurface), VelmoraPalette::css(VelmoraPalette::kOutline))
        .arg(kBarRadius);
}

// A round button `size` across that shows the container colour under the pointer (the header's
// buttons, the voice bar's bin).
inline QString hoverButtonSheet(int size, bool transparent)
{
    return (transparent ? QStringLiteral("QToolButton { background: transparent; border: none; border-radius: %1px; }")
                        : QStringLiteral("QToolButton { border: none; border-radius: %1px; }"))
               .arg(size / 2)
           + QStringLiteral("QToolButton:hover { background: %1; }").arg(VelmoraPalette::css(VelmoraPalette::kContainer));
}
inline constexpr int kHeaderButtonSize = 40;
inline constexpr int kHeaderIconSize = 22;

// The voice recording bar's buttons: the bin and the send disc.
inline constexpr int kVoiceCancelSize = 40;
inline constexpr int kVoiceSendSize = 46;
inline constexpr int kVoiceIconSize = 22;

// The voice recording bar's send button: a gold disc `size` across.
inline QString filledDiscSheet(int size)
{
    return QStringLiteral("QToolButton { background: %1; border: none; border-radius: %3px; }"
                          "QToolButton:hover { background: %2; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kAccentBright))
        .arg(size / 2);
}

// The message list: a thin gold scroll bar that widens under the pointer over a clear ground.
inline QString messageListSheet()
{
    return QStringLiteral("QAbstractScrollArea { background: transparent; }"
                          "QScrollBar:vertical { background: transparent; width: 5px; margin: 2px 2px 2px 0; }"
                          "QScrollBar:vertical:hover { width: 8px; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 32px; }"
                          "QScrollBar::handle:vertical:hover { background: %2; border-radius: 4px; }"
                          "QScrollBar::handle:vertical:pressed { background: %3; border-radius: 4px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(VelmoraPalette::cssRgba(VelmoraPalette::kAccent, 0.34), VelmoraPalette::cssRgba(VelmoraPalette::kAccent, 0.72),
             VelmoraPalette::cssRgba(VelmoraPalette::kAccent, 0.88));
}

// The reply strip's gold bar and its ESC key cap; the unseen count's pill.
inline constexpr qreal kReplyBarRadius = 1.5;
inline constexpr qreal kKeyCapRadius = 4;
inline constexpr qreal kUnseenPillRadius = 9;

// Text sizes in pixels.
inline constexpr int kComposerTextPixels = 16;
inline constexpr int kReplyPixels = 13;       // the reply strip's label and quoted text
inline constexpr int kKeyCapPixels = 10;      // the ESC cap of the reply strip
inline constexpr int kTypingPixels = 13;
inline constexpr int kVoiceTimePixels = 15;   // the voice bar's running time
inline constexpr int kEmptyListPixels = 15;   // the line of an empty conversation
inline constexpr int kUnseenBadgePixels = 10; // the count on the scroll-to-latest button

// The composer's paddings: around its bar and inside it (the voice bar keeps the same insets).
inline constexpr QMargins kComposerPadding{16, 8, 16, 12};
inline constexpr QMargins kComposerBarPadding{8, 6, 6, 6};
inline constexpr QMargins kReplyStripPadding{0, 0, 24, 0};  // the reply strip keeps its close button off the edge
inline constexpr int kReplyStripHeight = 50;
inline constexpr int kBarInset = 6;
inline constexpr int kBarSpacing = 8;

// Sizes of the composer's rows and the image viewer.
inline constexpr int kTypingRowHeight = 26;
inline constexpr int kVoiceBarMinHeight = 58;
inline constexpr int kViewerIconSize = 24;
inline constexpr QSize kViewerMinPicture{480, 360};

// The voice recording bar: its red dot, the slot of its time and its level strip.
inline constexpr int kVoiceDot = 10;
inline constexpr int kVoiceTimeSlot = 48;
inline constexpr int kVoiceStripHeight = 34;
inline constexpr int kVoiceLeft = 14;

// Room around the scroll-to-latest circle for its badge and for growing on hover.
inline constexpr int kScrollButtonMargin = 10;

}  // namespace ConversationStyle

}  // namespace quelto
