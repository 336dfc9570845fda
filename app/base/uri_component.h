#pragma once

#include <QString>

namespace quelto {

// URI-component encoding: the UTF-8 bytes of `text`, every byte percent-encoded (upper-case hex)
// except the letters, the digits and - _ . ! ~ * ' ( ).
QString encodeUriComponent(const QString &text);

}  // namespace quelto
