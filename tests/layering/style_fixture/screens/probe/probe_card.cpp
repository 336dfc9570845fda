#include "screens/probe/probe_card.h"

#include "theme/probe_style.h"

// A widget that names its colours from the theme.
void ProbeCard::build()
{
    setObjectName(QStringLiteral("probe-card"));
    setStyleSheet(ProbeStyle::cardSheet(objectName()));
}
