#pragma once

#include <QObject>
#include <QString>

namespace quelto {

// The text of one input field, owned by a screen's state; the field widget shows it and writes
// the user's edits back.
class TextFieldController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString &text() const { return m_text; }
    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        Q_EMIT textChanged(m_text);
    }
    void clear() { setText(QString()); }

Q_SIGNALS:
    void textChanged(const QString &text);

private:
    QString m_text;
};

}  // namespace quelto
