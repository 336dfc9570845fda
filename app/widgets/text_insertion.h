#pragma once

#include <QString>

namespace quelto {

// The text after putting `insert` in place of [start, end) of `text`, in UTF-16 code units. A
// negative start or end (a field with no caret) means the end of the text; the range is clamped.
struct TextInsertion {
    QString text;
    int caret = 0;  // right after the inserted text
};
TextInsertion insertAtSelection(const QString &text, int start, int end, const QString &insert);

}  // namespace quelto
