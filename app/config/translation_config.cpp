/*
 * Reads the environment afresh on each call and caches nothing; a variable holding only spaces
 * falls back to the build's address.
 */
#include "config/translation_config.h"

#include <QByteArray>
#include <QtGlobal>

#ifndef VELMORA_TRANSLATION_URL
#error "the translation address must be defined by the build"
#endif

namespace quelto {

QString configuredTranslationUrl()
{
    const QString fromEnvironment = qEnvironmentVariable("QUELTO_TRANSLATION_URL").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStringLiteral(VELMORA_TRANSLATION_URL).trimmed();
}

}  // namespace quelto
