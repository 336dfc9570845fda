#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace quelto::test {

// The sound server that tests/support/with_audio_device runs for this process (PulseAudio with one
// null sink, "quelto_null"), seen from outside as a user's desktop would: its clients' streams and
// what its sink plays.

// Whether this run has that server.
inline bool haveSoundServer() { return qEnvironmentVariableIsSet("QUELTO_TEST_AUDIO_DEVICE"); }

// How many playback streams the server has now that say they are a video's sound (media.role
// "video"); -1 without a server or when it cannot be asked.
inline int videoSoundStreamCount()
{
    if (!haveSoundServer())
        return -1;
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return -1;
    int streams = 0;
    for (const QByteArray &line : pactl.readAllStandardOutput().split('\n'))
        streams += line.trimmed() == "media.role = \"video\"" ? 1 : 0;
    return streams;
}

// What the null sink plays, recorded from its monitor by parec (16-bit stereo at 48 kHz): the
// loudest 50 ms since a mark, as the root mean square of its samples.
class SinkMonitor {
public:
    SinkMonitor()
    {
        QObject::connect(&m_parec, &QProcess::readyReadStandardOutput, &m_parec, [this] { _take(m_parec.readAllStandardOutput()); });
        m_parec.start(QStringLiteral("parec"), {QStringLiteral("-d"), QStringLiteral("quelto_null.monitor"),
                                                QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                                QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=20")});
    }
    ~SinkMonitor()
    {
        m_parec.kill();
        m_parec.waitForFinished(5000);
    }
    bool started() { return m_parec.waitForStarted(10000); }
    // Forgets what was heard so far.
    void mark() { m_loudest = 0; }
    double loudestSinceMark() const { return m_loudest; }

private:
    static constexpr int kWindowBytes = 48000 / 20 * 2 * 2;

    void _take(const QByteArray &bytes)
    {
        m_pending += bytes;
        while (m_pending.size() >= kWindowBytes) {
            double sum = 0;
            for (int i = 0; i < kWindowBytes; i += 2) {
                std::int16_t sample;
                std::memcpy(&sample, m_pending.constData() + i, 2);
                sum += double(sample) * sample;
            }
            m_loudest = std::max(m_loudest, std::sqrt(sum / (kWindowBytes / 2)));
            m_pending.remove(0, kWindowBytes);
        }
    }

    QProcess m_parec;
    QByteArray m_pending;
    double m_loudest = 0;
};

}  // namespace quelto::test
