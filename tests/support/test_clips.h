#pragma once

#include "support/gst_test_pipeline.h"

#include <QDir>
#include <QString>

#include <gst/gst.h>

#include <cmath>
#include <initializer_list>
#include <ostream>

namespace quelto::test {

// A kind of video clip the tests make with GStreamer's installed encoders: a green disc moving
// over black (pattern "ball"), and a tone where the clip has sound.
struct Clip {
    const char *name;
    const char *extension;
    int width;
    int height;
    // The encoders by element name; "h264" and "aac" take the first installed of their kind.
    const char *videoEncoder;
    const char *audioEncoder;  // none: a clip without sound
    const char *mux;
};

inline void PrintTo(const Clip &clip, std::ostream *os) { *os << clip.name; }

// Every container and codec pair the players are expected to play.
inline const std::initializer_list<Clip> kEveryClip{
    Clip{"Mp4H264Aac", "mp4", 320, 240, "h264", "aac", "mp4mux"},
    Clip{"Mp4H264Only", "mp4", 240, 240, "h264", nullptr, "mp4mux"},
    Clip{"WebmVp8Opus", "webm", 320, 180, "vp8enc", "opusenc", "webmmux"},
    Clip{"WebmVp9Opus", "webm", 320, 240, "vp9enc", "opusenc", "webmmux"},
    Clip{"MovH264Aac", "mov", 240, 320, "h264", "aac", "qtmux"},
};

inline bool hasGstElement(const char *name)
{
    gst_init(nullptr, nullptr);
    GstElementFactory *factory = gst_element_factory_find(name);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

inline QString firstGstElement(std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (hasGstElement(name))
            return QString::fromLatin1(name);
    return {};
}

// Makes a clip of `seconds` in `folder`. Empty, with the reason in `skip`, when this machine has
// no encoder for it; empty, with the reason in `error`, when making it failed.
inline QString makeTestClip(const QString &folder, const Clip &clip, int seconds, QString *skip, QString *error)
{
    QString video = QString::fromLatin1(clip.videoEncoder);
    QString audio = clip.audioEncoder ? QString::fromLatin1(clip.audioEncoder) : QString();
    if (video == QLatin1String("h264")) {
        video = firstGstElement({"x264enc", "openh264enc"});
        if (video.isEmpty()) {
            *skip = QStringLiteral("no H.264 encoder (x264enc: gstreamer1.0-plugins-ugly, openh264enc: -bad)");
            return {};
        }
    }
    if (audio == QLatin1String("aac")) {
        audio = firstGstElement({"voaacenc", "avenc_aac"});
        if (audio.isEmpty()) {
            *skip = QStringLiteral("no AAC encoder (voaacenc: gstreamer1.0-plugins-bad, avenc_aac: -libav)");
            return {};
        }
    }
    for (const QString &element : {video, audio, QString::fromLatin1(clip.mux)}) {
        if (!element.isEmpty() && !hasGstElement(element.toLatin1().constData())) {
            *skip = QStringLiteral("GStreamer element %1 is not installed").arg(element);
            return {};
        }
    }
    // H.264 goes into MP4 and MOV as access units with its headers, which the parser makes.
    const QString videoChain = video.endsWith(QLatin1String("264enc")) ? video + QStringLiteral(" ! h264parse") : video;
    const QString path = QDir(folder).filePath(QStringLiteral("%1_%2s.%3").arg(QString::fromLatin1(clip.name)).arg(seconds).arg(
        QString::fromLatin1(clip.extension)));
    QString description = QStringLiteral("videotestsrc num-buffers=%1 pattern=ball foreground-color=0xff00ff00 "
                                         "! video/x-raw,width=%2,height=%3,framerate=30/1 ! videoconvert ! %4 ! queue "
                                         "! mux. ")
                              .arg(30 * seconds)
                              .arg(clip.width)
                              .arg(clip.height)
                              .arg(videoChain);
    // The tone lasts as long as the picture.
    const int audioBuffers = int(std::ceil(seconds * 48000.0 / 1024.0));
    if (!audio.isEmpty())
        description += QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 "
                                      "! audioconvert ! audioresample ! %2 ! queue ! mux. ")
                           .arg(audioBuffers)
                           .arg(audio);
    description += QStringLiteral("%1 name=mux ! filesink location=\"%2\"").arg(QString::fromLatin1(clip.mux), path);
    if (!runTestPipeline(description, error))
        return {};
    return path;
}

}  // namespace quelto::test
