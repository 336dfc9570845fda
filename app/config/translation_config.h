#pragma once

#include <QString>

namespace quelto {

// The base address of the message translation endpoint ("https://host"): the environment's
// QUELTO_TRANSLATION_URL when it is set and not blank, else the build's VELMORA_TRANSLATION_URL
// (empty by default, and then translation fails at once). The address is checked where it is used.
QString configuredTranslationUrl();

}  // namespace quelto
