#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace quelto {

// The line icons of the conversation screen, drawn with the painter so that they follow the
// theme's colours at any size.
enum class ChatIcon {
    back, phone, videoCamera, more, plusCircle, smile, send, microphone, close, reply, copy, forward,
    edit, heart, heartOutline, lock, lockReset, robot, arrowDown, pencil, verified, clock,
    circularArrows, errorOutline, tick, doubleTick, arrowIn, arrowOut, speechBubble,
    // media bodies and views
    play, pause, download, file, brokenImage, fullScreen, refresh, bin
};

void paintChatIcon(QPainter &painter, ChatIcon icon, const QRectF &box, const QColor &color);
QIcon chatIcon(ChatIcon icon, const QColor &color, int size = 24);

}  // namespace quelto
