#pragma once

#include <QFont>

namespace quelto {

struct BubbleContext;

// The font a bubble's laying out and its painting both measure and draw a text with, so that what is
// drawn is what was measured.
namespace bubble_detail {

QFont sized(const BubbleContext &c, int px, QFont::Weight weight = QFont::Normal, bool italic = false);

}  // namespace bubble_detail

}  // namespace quelto
