#pragma once

#include <QStringList>

namespace quelto {

// Starts GStreamer once and checks that every named element can be made. A missing element is
// logged and reported false; the program starts anyway and the calls that need it fail later.
bool prepareMediaElements(const QStringList &elements);

}  // namespace quelto
