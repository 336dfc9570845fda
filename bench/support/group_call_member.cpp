// One member of a three-way video call for the group call memory bench, in a process of its own:
// the group call engine on our GStreamer backend with the virtual camera and microphone, and a
// 1280×720 page that paints every other member's pictures in a tile and the own camera in a
// small one, as the call page lays them out, and the group page's view of the call. The bench plays the server: each line on stdin is
// one frame for the engine, {"type", "data"}; each frame the engine sends goes out on stdout the
// same way, and {"report": true} asks for {"rss_kb": n, "frames": n} (resident memory now, and
// the fewest pictures any tile has received).
//
// group_call_member <user>
#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "screens/group_chat/group_chat_engine_calls.h"
#include "services/calls/group_call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/connection/frame_envelope.h"
#include "widgets/video_renderer_view.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <unistd.h>

using namespace quelto;

namespace {

void say(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

class Member : public QObject {
public:
    explicit Member(const QString &user) : m_user(user)
    {
        webrtc::GstBackendOptions options;
        options.forceTestSources = true;
        options.addLoopbackAddress = true;
        options.silentPlayback = true;
        options.userName = user;
        m_backend = webrtc::createGstWebRtcBackend(options);
        m_engine = std::make_unique<GroupCallService>(GroupCallService::Dependencies{
            .webrtc = *m_backend,
            .ringtone = m_alert,
            .send = [](const QString &type, const QVariantMap &data) {
                say({{"type", type}, {"data", QJsonObject::fromVariantMap(data)}});
                return true;
            },
            .currentUser = [user] { return user; },
            .isOnline = [] { return true; },
            .createPeerConnection = [backend = m_backend.get()] {
                return backend->createPeerConnection({{"sdpSemantics", "unified-plan"}});
            },
        });
        // The group page's view of the call, which the app keeps beside the engine.
        m_groupPageCalls = std::make_unique<EngineGroupChatCalls>(*m_engine);
        connect(m_engine.get(), &GroupCallService::changed, this, &Member::_layOut);
        m_page.resize(1280, 720);
        m_page.show();
        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, [this] { _read(); });
    }

private:
    // Two tiles side by side for the others, the own camera small in a corner.
    void _layOut()
    {
        const auto &remotes = m_engine->remoteRenderers();
        int index = 0;
        for (auto it = remotes.cbegin(); it != remotes.cend(); ++it, ++index) {
            VideoRendererView *&tile = m_tiles[it.key()];
            if (!tile) {
                tile = new VideoRendererView(&m_page);
                tile->show();
            }
            tile->setRenderer(it.value().get());
            tile->setGeometry(index * 640, 180, 640, 360);
        }
        if (m_engine->localRenderer()) {
            if (!m_own) {
                m_own = new VideoRendererView(&m_page);
                m_own->setMirrored(true);
                m_own->show();
            }
            m_own->setRenderer(m_engine->localRenderer());
            m_own->setGeometry(1280 - 160 - 16, 720 - 224 - 16, 160, 224);
        }
    }

    void _read()
    {
        char chunk[65536];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            m_input->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        m_buffer.append(chunk, got);
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QJsonObject line = QJsonDocument::fromJson(m_buffer.left(end)).object();
            m_buffer.remove(0, end + 1);
            if (line.contains("report")) {
                int fewest = m_tiles.isEmpty() ? 0 : INT_MAX;
                for (VideoRendererView *tile : std::as_const(m_tiles))
                    fewest = std::min(fewest, tile->renderer() ? tile->renderer()->frameCount() : 0);
                say({{"rss_kb", residentKb()}, {"frames", fewest}});
            } else if (line.contains("begin")) {
                [[maybe_unused]] QCoro::Task<void> begun =
                    m_engine->begin(QStringLiteral("g1"), QStringLiteral("Team"), true, QStringLiteral("c1"));
            } else {
                [[maybe_unused]] QCoro::Task<void> handled = m_engine->handlePacket(FrameEnvelope::localEvent(
                    line.value("type").toString(), line.value("data").toObject().toVariantMap()));
            }
        }
    }

    QString m_user;
    std::unique_ptr<webrtc::WebRtcBackend> m_backend;
    IncomingCallAlertService m_alert;
    std::unique_ptr<GroupCallService> m_engine;
    std::unique_ptr<EngineGroupChatCalls> m_groupPageCalls;
    QWidget m_page;
    QHash<QString, VideoRendererView *> m_tiles;
    VideoRendererView *m_own = nullptr;
    QSocketNotifier *m_input = nullptr;
    QByteArray m_buffer;
};

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    Member member(QString::fromUtf8(argv[1]));
    return application.exec();
}
