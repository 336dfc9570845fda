/*
 * Builds ready-made notices: plain() sets only text and duration, leaving both colours invalid so
 * that the host picks them, and the other three start from it and add a background and foreground
 * from the palette.
 */
#include "ui/snack_bar.h"

#include "theme/velmora_palette.h"

namespace quelto {

SnackBarRequest SnackBarRequest::plain(const QString &text, int durationMs)
{
    SnackBarRequest request;
    request.text = text;
    request.durationMs = durationMs;
    return request;
}

SnackBarRequest SnackBarRequest::accent(const QString &text, int durationMs)
{
    SnackBarRequest request = plain(text, durationMs);
    request.background = QColor::fromRgba(VelmoraPalette::kAccent);
    request.foreground = QColor::fromRgba(VelmoraPalette::kOnAccent);
    return request;
}

SnackBarRequest SnackBarRequest::error(const QString &text, int durationMs)
{
    SnackBarRequest request = plain(text, durationMs);
    request.background = QColor::fromRgba(VelmoraPalette::kError);
    request.foreground = QColor::fromRgba(VelmoraPalette::kOnError);
    return request;
}

SnackBarRequest SnackBarRequest::dark(const QString &text, int durationMs)
{
    SnackBarRequest request = plain(text, durationMs);
    request.background = QColor::fromRgba(VelmoraPalette::kDarkNotice);
    // The same foreground that the host's readableOn() picks for a background of lightness 0.6 or
    // less.
    request.foreground = QColor::fromRgba(VelmoraPalette::kOnSurface);
    return request;
}

}  // namespace quelto
