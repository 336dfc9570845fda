#include "base/uri_component.h"

#include <QUrl>

namespace quelto {

QString encodeUriComponent(const QString &text)
{
    // QUrl leaves only the unreserved set (letters, digits, - _ . ~) alone; the component rule
    // also keeps ! * ' ( ).
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

}  // namespace quelto
