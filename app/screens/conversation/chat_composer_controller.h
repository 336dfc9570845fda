#pragma once

#include <QObject>
#include <QString>

#include <algorithm>

namespace quelto {

// The composer's text and selection, owned by the chat state; the composer field shows it and
// writes the user's edits back (setText from the field's change, setSelection from its cursor).
// Selection positions are UTF-16 code units; -1 means "no valid selection".
class ChatComposerController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString &text() const { return m_text; }
    int selectionStart() const { return m_selectionStart; }
    int selectionEnd() const { return m_selectionEnd; }

    // Replaces the text; the selection is kept where it still fits, else collapsed at the end.
    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        if (m_selectionStart > m_text.size() || m_selectionEnd > m_text.size())
            m_selectionStart = m_selectionEnd = int(m_text.size());
        Q_EMIT textChanged(m_text);
    }
    // Replaces the text and puts a collapsed caret at its end.
    void setTextWithCaretAtEnd(const QString &text)
    {
        setText(text);
        setSelection(int(m_text.size()), int(m_text.size()));
    }
    void setSelection(int start, int end)
    {
        if (start == m_selectionStart && end == m_selectionEnd)
            return;
        m_selectionStart = start;
        m_selectionEnd = end;
        Q_EMIT selectionChanged(m_selectionStart, m_selectionEnd);
    }
    void clear() { setTextWithCaretAtEnd(QString()); }

Q_SIGNALS:
    void textChanged(const QString &text);
    void selectionChanged(int start, int end);

private:
    QString m_text;
    int m_selectionStart = -1;
    int m_selectionEnd = -1;
};

}  // namespace quelto
