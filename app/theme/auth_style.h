#pragma once

#include <QColor>
#include <QString>

#include "theme/velmora_palette.h"

namespace quelto {

// The style sheets of the sign-in page: its card, fields, banner and buttons.
namespace AuthStyle {

// U+2022 BULLET, the character that stands for each hidden password character.
inline constexpr int kPasswordBullet = 0x2022;

inline QString scroll()
{
    return QStringLiteral("QScrollArea#authScroll, QWidget#authContent { background: transparent; }");
}

// The translucent card that holds the form.
inline QString card()
{
    return QStringLiteral("QFrame#authCard { background: %1; border: 1px solid %2; border-radius: 22px; }")
        .arg(VelmoraPalette::cssRgba(VelmoraPalette::kSurface, 0.82), VelmoraPalette::css(VelmoraPalette::kOutline));
}

// The language drop-down, round like the text fields; its chevron is painted by the picker.
inline QString languagePicker()
{
    return QStringLiteral("QComboBox#authLanguagePicker { background: %1; color: %2; border: 1px solid %3;"
                          " border-radius: 24px; padding: 10px 16px; min-height: 28px; }"
                          "QComboBox#authLanguagePicker:focus { border: 1px solid %4; }"
                          "QComboBox#authLanguagePicker::drop-down { border: none; width: 40px; }"
                          "QComboBox#authLanguagePicker::down-arrow { image: none; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kSurface), VelmoraPalette::css(VelmoraPalette::kOnSurface),
             VelmoraPalette::css(VelmoraPalette::kOutline), VelmoraPalette::css(VelmoraPalette::kAccent));
}

inline QString password()
{
    return QStringLiteral("QLineEdit#authPassword { lineedit-password-character: %1; }").arg(kPasswordBullet);
}

// An error message on a faint red field.
inline QString errorBanner()
{
    return QStringLiteral("QLabel#authErrorBanner { background: %1; border: 1px solid %2; border-radius: 12px;"
                          " color: %3; padding: 10px 12px; }")
        .arg(VelmoraPalette::cssRgba(VelmoraPalette::kError, 0.16), VelmoraPalette::cssRgba(VelmoraPalette::kError, 0.55),
             VelmoraPalette::css(VelmoraPalette::kErrorText));
}

// The gold sign-in button: a little lighter under the pointer, ringed when focused.
inline QString mainButton()
{
    return QStringLiteral("QPushButton#authMainButton { background: %1; color: %2; border: none; border-radius: 16px; }"
                          "QPushButton#authMainButton:hover { background: %3; }"
                          "QPushButton#authMainButton:focus { border: 2px solid %4; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOnAccent),
             QColor::fromRgba(VelmoraPalette::kAccent).lighter(110).name(), VelmoraPalette::css(VelmoraPalette::kOnSurface));
}

// The link-like switch between signing in and registering.
inline QString modeSwitch()
{
    return QStringLiteral("QPushButton#authModeSwitch { color: %1; border: none; padding: 6px; }"
                          "QPushButton#authModeSwitch:hover { text-decoration: underline; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent));
}

}  // namespace AuthStyle
}  // namespace quelto
