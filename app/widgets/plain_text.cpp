#include "widgets/plain_text.h"

#include <QTextDocument>

namespace quelto {

QString plainToolTip(const QString &text)
{
    // A tooltip reads its text as markup when Qt::mightBeRichText says it may be; any other text
    // is shown as written already and is left as it is.
    if (!Qt::mightBeRichText(text))
        return text;
    // Escaped and wrapped, so that the markup it reads holds nothing but the text itself; lines
    // break where the text breaks them, as in a plain tooltip.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

}  // namespace quelto
