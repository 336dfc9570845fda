// The native plug-ins are registered in their fixed order before the application starts, and a
// missing media element never stops the program.
#include "plugin_registration.h"

#include "base/debug_log.h"
#include "platform/media/media_module.h"
#include "webrtc_media.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

using namespace quelto;

TEST(PluginRegistration, TheTenRolesRunInTheirFixedOrderOnce)
{
    const QStringList order{"audio playback", "file dialogs",  "cloud-platform core", "secure storage",
                            "WebRTC",         "permissions",   "saving files",        "audio recording",
                            "URL launching",  "video playback"};
    QList<PluginRegistration> registrations = standardPluginRegistrations();
    QStringList roles;
    for (const PluginRegistration &registration : registrations)
        roles << registration.role;
    EXPECT_EQ(roles, order);

    // Each step runs once and finishes before the next one starts.
    QStringList ran;
    QList<PluginRegistration> recorded;
    for (const PluginRegistration &registration : registrations)
        recorded.append({registration.role, [&ran, registration] {
                             ran << registration.role + " begins";
                             registration.registerPlugin();
                             ran << registration.role + " ends";
                         }});
    RegisterAllPlugins(recorded);
    QStringList expected;
    for (const QString &role : order)
        expected << role + " begins" << role + " ends";
    EXPECT_EQ(ran, expected);
    // The WebRTC step only saw that the media module is in place: the media framework starts with
    // the module, at the first call, video or sound, never with the registration.
    EXPECT_FALSE(gst_is_initialized());
    EXPECT_EQ(loadedMediaModule(), nullptr);
    EXPECT_TRUE(prepareMediaElements({"webrtcbin"}));
    EXPECT_NE(loadedMediaModule(), nullptr);
    EXPECT_TRUE(gst_is_initialized());
}

TEST(PluginRegistration, AMissingMediaElementIsLoggedAndTheProgramGoesOn)
{
    struct Case {
        QStringList elements;
        bool available;
        QString logged;
    };
    const Case cases[] = {
        {{"webrtcbin"}, true, {}},
        {{"webrtcbin", "quelto-no-such-element"}, false, "Элемент GStreamer quelto-no-such-element не найден"},
        {{"quelto-no-such-element", "webrtcbin"}, false, "Элемент GStreamer quelto-no-such-element не найден"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.elements.join(",").toStdString());
        DebugLogCapture log;
        EXPECT_EQ(prepareMediaElements(c.elements), c.available);
        if (c.logged.isEmpty())
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join("\n").toStdString();
        else
            EXPECT_EQ(log.count(c.logged), 1);
    }
}
