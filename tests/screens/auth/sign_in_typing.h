#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace quelto::test {

// Types `text` into `widget` as key events that carry the text, one character (a whole surrogate
// pair for characters beyond the BMP) per press. QTest::keyClicks cannot send Cyrillic here.
inline void typeInto(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString piece = text.mid(i, length);
        i += length;
        QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, piece));
        QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyRelease, 0, Qt::NoModifier, piece));
    }
    QCoreApplication::sendPostedEvents(widget);
}

// Presses one key without text (Return, Tab, …).
inline void pressKey(QWidget *widget, int key)
{
    const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : QString();
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
    QCoreApplication::sendPostedEvents(widget);
}

}  // namespace quelto::test
