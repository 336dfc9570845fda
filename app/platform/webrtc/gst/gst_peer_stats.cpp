// A connection's statistics: webrtcbin's get-stats reports mapped to the interface's, the sound
// levels beside them, and the watch for a far end that went silent.
#include "platform/webrtc/gst/gst_peer_connection.h"
#include "platform/webrtc/gst/sdp_text.h"
#include "platform/webrtc/gst/stats_mapping.h"

#include "base/debug_log.h"

#include <gst/webrtc/webrtc.h>

#include <algorithm>

namespace quelto::webrtc {

namespace {

QVariant plainValue(const GValue *value)
{
    const GType type = G_VALUE_TYPE(value);
    if (type == G_TYPE_INT)
        return g_value_get_int(value);
    if (type == G_TYPE_UINT)
        return g_value_get_uint(value);
    if (type == G_TYPE_INT64)
        return qint64(g_value_get_int64(value));
    if (type == G_TYPE_UINT64)
        return quint64(g_value_get_uint64(value));
    if (type == G_TYPE_DOUBLE)
        return g_value_get_double(value);
    if (type == G_TYPE_BOOLEAN)
        return bool(g_value_get_boolean(value));
    if (type == G_TYPE_STRING)
        return QString::fromUtf8(g_value_get_string(value));
    if (G_TYPE_IS_ENUM(type)) {
        GEnumClass *enums = G_ENUM_CLASS(g_type_class_ref(type));
        const GEnumValue *entry = g_enum_get_value(enums, g_value_get_enum(value));
        QVariant nick = entry ? QVariant(QString::fromUtf8(entry->value_nick)) : QVariant();
        g_type_class_unref(enums);
        return nick;
    }
    return {};
}

}  // namespace

// get-stats answers with one structure per report, under the report's id.
QVariantList statsReports(const GstStructure *reply)
{
    QVariantList reports;
    const int count = gst_structure_n_fields(reply);
    for (int i = 0; i < count; ++i) {
        const char *name = gst_structure_nth_field_name(reply, guint(i));
        const GValue *value = gst_structure_get_value(reply, name);
        if (!value || G_VALUE_TYPE(value) != GST_TYPE_STRUCTURE)
            continue;
        const GstStructure *report = gst_value_get_structure(value);
        QVariantMap fields;
        const int fieldCount = gst_structure_n_fields(report);
        for (int f = 0; f < fieldCount; ++f) {
            const char *field = gst_structure_nth_field_name(report, guint(f));
            const QVariant plain = plainValue(gst_structure_get_value(report, field));
            if (plain.isValid())
                fields.insert(QString::fromUtf8(field), plain);
        }
        reports.append(QVariantMap{{QStringLiteral("id"), QString::fromUtf8(name)},
                                   {QStringLiteral("type"), fields.value(QStringLiteral("type"))},
                                   {QStringLiteral("fields"), fields}});
    }
    return reports;
}

QCoro::Task<QList<StatsReport>> GstPeerConnection::getStats()
{
    if (!m_webrtc || m_closed)
        fail(QStringLiteral("Соединение уже закрыто"));
    auto reply = std::make_shared<PendingReply>();
    GstPromise *promise = promiseFor(reply, "stats");
    g_signal_emit_by_name(m_webrtc, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
    const QString what = QStringLiteral("get-stats");
    const QVariantMap value = co_await awaitReply(reply, what);
    QList<RawStatsReport> raw;
    const QVariantList reports = value.value(QStringLiteral("reports")).toList();
    for (const QVariant &entry : reports) {
        const QVariantMap report = entry.toMap();
        raw.append({report.value(QStringLiteral("id")).toString(), report.value(QStringLiteral("type")).toString(),
                    report.value(QStringLiteral("fields")).toMap()});
    }
    // webrtcbin names every inbound stream of a bundle after one transceiver's kind. The pad a
    // source came out on says which kind it really is; before it, the far end's description may.
    for (RawStatsReport &report : raw) {
        const QVariant ssrc = report.fields.value(QStringLiteral("ssrc"));
        if (report.type != QLatin1String("inbound-rtp") || !ssrc.canConvert<quint32>())
            continue;
        if (const auto found = m_receivedKinds.constFind(ssrc.toUInt()); found != m_receivedKinds.cend())
            report.fields.insert(QStringLiteral("kind"), *found);
        else if (const auto kind = sdp::kindOfSsrc(m_remoteSdp, ssrc.toUInt()))
            report.fields.insert(QStringLiteral("kind"), *kind);
    }
    AudioLevels levels;
    for (const auto &meter : std::as_const(m_receivedAudio))
        levels.received = std::max(levels.received.value_or(0.0), meter->level());
    for (const auto &meter : std::as_const(m_sentAudio))
        levels.sent = std::max(levels.sent.value_or(0.0), meter->level());
    co_return mapStatsReports(raw, levels);
}

void GstPeerConnection::watchSilence()
{
    if (m_silenceTimer)
        return;
    m_silenceTimer = std::make_unique<QTimer>();
    m_silenceTimer->setInterval(500);
    QObject::connect(m_silenceTimer.get(), &QTimer::timeout, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->sampleSilence();
    });
    m_liveness.restart(std::chrono::steady_clock::now());
    m_silenceTimer->start();
}

void GstPeerConnection::sampleSilence()
{
    if (m_closed)
        return;
    const auto now = std::chrono::steady_clock::now();
    // A far end that sends nothing (a viewer's receive-only answer) is never silent for lack of
    // packets: only a link that carries media towards us can fall quiet.
    if (!sdp::sendsMedia(m_remoteSdp)) {
        m_liveness.restart(now);
        return;
    }
    // Read from counters the streaming threads keep: no statistics query, which would wait on
    // the same threads that may be the ones stuck.
    const LinkLiveness::Counters counters{{QStringLiteral("transport"), m_transportPackets ? m_transportPackets->load() : 0},
                                          {QStringLiteral("reports"), m_reports ? m_reports->load() : 0}};
    switch (m_liveness.observe(now, counters)) {
    case LinkLiveness::Change::heardAgain:
        QUELTO_LOG(QStringLiteral("Call media: the far end is heard again"));
        if (m_iceState == PeerConnectionState::connected)
            emitState(m_iceState);
        break;
    case LinkLiveness::Change::quiet:
        if (m_iceState != PeerConnectionState::connected)
            break;
        QUELTO_LOG(QStringLiteral("Call media: nothing came from the far end for %1 ms, neither media nor reports:"
                                  " the link counts as disconnected")
                       .arg(m_liveness.limit().count()));
        emitState(PeerConnectionState::disconnected);
        break;
    case LinkLiveness::Change::none:
        break;
    }
}

}  // namespace quelto::webrtc
