#pragma once

// Records and contexts of a sample private conversation, for the tests of the message list and
// of the screens that show it; and what a saved screenshot must show.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTimeZone>
#include <QVariantMap>
#include <QWidget>

#include "screens/conversation/message_bubble.h"
#include "screens/conversation/message_decorations.h"
#include "services/language/app_language.h"
#include "support/screenshot.h"

namespace quelto::test {

inline const QTimeZone kBerlin("Europe/Berlin");

inline BubbleContext bubbleContext()
{
    BubbleContext context;
    context.currentUser = "boris";
    context.zone = kBerlin;
    context.font = QApplication::font();
    context.text = [](const QString &key) { return AppLanguageService::instance().text(key); };
    context.callTitle = callLogTitle;
    context.callStatus = callLogStatus;
    return context;
}

inline MessageDayContext dayContext()
{
    MessageDayContext day;
    day.zone = kBerlin;
    day.today = QDate(2026, 12, 15);
    day.todayText = AppLanguageService::instance().text("today");
    day.yesterdayText = AppLanguageService::instance().text("yesterday");
    day.locale = QLocale(QLocale::Russian);
    return day;
}

inline QVariantMap message(const QString &id, bool mine, const QString &text, const QString &time, QVariantMap extra = {})
{
    QVariantMap record{{"id", id},          {"from", mine ? "boris" : "anna"}, {"to", mine ? "anna" : "boris"},
                       {"text", text},      {"time", time},                    {"messageType", "text"},
                       {"isMe", mine},      {"status", "read"}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

inline QList<QVariantMap> sampleConversation()
{
    return {
        message("1", false, "Привет! Ты уже видел новый план поездки? 🏔️", "2026-12-13T18:20:00+01:00"),
        message("2", true, "Да, выглядит отлично. Беру палатку и горелку 🔥", "2026-12-13T18:24:00+01:00",
                {{"reactions", QVariantMap{{"anna", "👍"}}}}),
        message("3", false, "Тогда я возьму карты и аптечку.", "2026-12-14T23:59:00+01:00",
                {{"replyTo", QVariantMap{{"id", "2"}, {"from", "boris"}, {"text", "Да, выглядит отлично. Беру палатку и горелку 🔥"}}},
                 {"reactions", QVariantMap{{"anna", "😂"}, {"boris", "😂"}}}}),
        message("4", true, "Договорились ✅", "2026-12-15T00:01:00+01:00", {{"status", "delivered"}, {"isPinned", true}}),
        {{"id", "call-1"}, {"localCallEntry", true}, {"time", "2026-12-15T09:10:00+01:00"},
         {"call", QVariantMap{{"outcome", "missed"}, {"incoming", true}, {"video", true}}}},
        message("5", false, "Пересылаю расписание автобусов", "2026-12-15T09:30:00+01:00",
                {{"forwardedFrom", "carl"}, {"forwardComment", "Смотри последний рейс"}}),
        message("6", true, "Отправил в общий чат 🚌", "2026-12-15T09:31:00+01:00", {{"status", "sending"}, {"isEdited", true}}),
        message("7", true, "Это сообщение зашифровано", "2026-12-15T09:32:00+01:00", {{"e2ee", true}, {"status", "queued"}}),
        message("8", false, "Супер, до завтра! 😊", "2026-12-15T09:40:00+01:00", {{"aiGenerated", true}}),
    };
}

// Saves the screenshot and reads the file back: it must hold the whole widget.
inline QImage savedScreenshot(QWidget *widget, const QString &name)
{
    const QString path = saveScreenshot(widget, name);
    EXPECT_FALSE(path.isEmpty()) << name.toStdString();
    QImage image(path);
    EXPECT_EQ(image.size(), widget->size() * widget->devicePixelRatio()) << name.toStdString();
    return image;
}

// The picture at a point of `widget`'s coordinates.
inline QColor pixelAt(const QImage &image, const QWidget *widget, QPoint point)
{
    return image.pixelColor(point * widget->devicePixelRatio());
}

// Whether two colours are told apart by eye (not an anti-aliasing step).
inline bool clearlyDiffers(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 24;
}

// Whether the picture shows an emoji drawn by the colour emoji font rather than as an outline in
// the text's colour by a text font: coloured pixels, or (for the few emoji that are white and
// black, as 👀) dark grey strokes beside bright fills, which a light outline on the blue ground lacks.
inline bool showsColour(const QImage &image)
{
    int coloured = 0, black = 0, bright = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.hsvSaturation() > 90 && c.value() > 90)
                ++coloured;
            if (c.value() < 80 && c.hsvSaturation() < 40)
                ++black;
            if (c.value() > 220 && c.hsvSaturation() < 30)
                ++bright;
        }
    return coloured > 12 || (black > 8 && bright > 60);
}

}  // namespace quelto::test
