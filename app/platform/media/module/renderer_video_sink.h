#pragma once

#include "platform/webrtc/webrtc_backend.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QVideoSink;

namespace quelto {

// Hands each new frame of a renderer to a QVideoSink, for code that reads video through Qt
// Multimedia (a mini window, a thumbnail). Part of the media module: the application reaches it
// through the module's table (VideoRendererView::videoSink).
class RendererVideoSink : public QObject {
    Q_OBJECT
public:
    RendererVideoSink(webrtc::VideoRenderer *renderer, QVideoSink *sink, QObject *parent = nullptr);
    void setRenderer(webrtc::VideoRenderer *renderer);

private:
    void _publish();
    QPointer<webrtc::VideoRenderer> m_renderer;
    QPointer<QVideoSink> m_sink;
    QMetaObject::Connection m_connection;
};

}  // namespace quelto
