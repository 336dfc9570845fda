#pragma once

#include <QString>
#include <QtGlobal>

namespace quelto {

// One switch for every capture of the process: QUELTO_MEDIA_SOURCE=test gives the call's camera
// and microphone and the voice recorder their virtual sources (a test picture, a tone), for
// machines without devices and for tests.
inline constexpr char kMediaSourceVariable[] = "QUELTO_MEDIA_SOURCE";

inline QString mediaSourceSetting() { return qEnvironmentVariable(kMediaSourceVariable); }

inline bool virtualCaptureRequested() { return mediaSourceSetting() == QLatin1String("test"); }

}  // namespace quelto
