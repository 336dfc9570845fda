#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace quelto {

// One native plug-in's registration, by the role it plays for the application.
struct PluginRegistration {
    QString role;
    std::function<void()> registerPlugin;
};

// The ten registrations in their fixed order: audio playback, file dialogs, cloud-platform core,
// secure storage, WebRTC, permissions, saving files, audio recording, URL launching, video
// playback. Here most roles are served by Qt and the system inside the application, so their
// steps do nothing; the WebRTC step starts the media framework through the application.
QList<PluginRegistration> standardPluginRegistrations();

// Runs each registration once, in order, each finishing before the next; no result is examined.
// Called before the application's entry, so every plug-in is in place before its first frame.
void RegisterAllPlugins(const QList<PluginRegistration> &registrations = standardPluginRegistrations());

}  // namespace quelto
