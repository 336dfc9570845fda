#include "plugin_registration.h"

#include "app_entry.h"

namespace quelto {

QList<PluginRegistration> standardPluginRegistrations()
{
    const auto nothing = [] {};
    return {
        {QStringLiteral("audio playback"), nothing},
        {QStringLiteral("file dialogs"), nothing},
        // Nothing on the desktop reaches the push service's core plug-in.
        {QStringLiteral("cloud-platform core"), nothing},
        {QStringLiteral("secure storage"), nothing},
        // A missing WebRTC element is logged inside; the program starts anyway and calls fail later.
        {QStringLiteral("WebRTC"), [] { prepareWebRtcMedia(); }},
        {QStringLiteral("permissions"), nothing},
        {QStringLiteral("saving files"), nothing},
        {QStringLiteral("audio recording"), nothing},
        {QStringLiteral("URL launching"), nothing},
        {QStringLiteral("video playback"), nothing},
    };
}

void RegisterAllPlugins(const QList<PluginRegistration> &registrations)
{
    for (const PluginRegistration &registration : registrations)
        registration.registerPlugin();
}

}  // namespace quelto
