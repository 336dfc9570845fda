#pragma once

#include <QString>

#include <gst/gst.h>

namespace quelto::test {

// Runs a pipeline description of the test's own making to its end (media files for the players
// to play); false, with the reason in `error` when given, when it fails or does not end in time.
inline bool runTestPipeline(const QString &description, QString *error = nullptr)
{
    gst_init(nullptr, nullptr);
    GError *gerror = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &gerror);
    if (!pipeline || gerror) {
        if (error)
            *error = gerror ? QString::fromUtf8(gerror->message) : QStringLiteral("no pipeline");
        g_clear_error(&gerror);
        if (pipeline)
            gst_object_unref(pipeline);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (!ok && error)
        *error = QStringLiteral("the pipeline did not finish");
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

}  // namespace quelto::test
