/*
 * Checks and filters session text from the far end, and holds the shared parts of streams and
 * renderers. withoutUnusableCandidates() puts each candidate line of a description through
 * isUsableRemoteCandidate(), the same test that serves single candidates. In a renderer,
 * setSource() and the feeder both go through acceptFrame(), which alone changes the frame and the
 * shown-picture state. Signals go out after the state they report is stored, so a slot reads the
 * new values.
 */
#include "platform/webrtc/webrtc_backend.h"

#include <QHostAddress>

namespace quelto::webrtc {

// Reads the lines once and remembers what has come so far, so that each "m=" line can be checked
// against what must precede it. The first line that breaks a rule ends the check with false.
bool describesMedia(const QString &sdp)
{
    bool version = false;
    bool origin = false;
    bool name = false;
    int media = 0;
    for (QStringView line : QStringView(sdp).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Splitting leaves an empty piece after the final line break; blank lines elsewhere are
        // passed over as well.
        if (line.isEmpty())
            continue;
        if (line.size() < 2 || line.at(1) != QLatin1Char('=') || line.at(0) < QLatin1Char('a') || line.at(0) > QLatin1Char('z'))
            return false;
        const QChar type = line.at(0);
        const QStringView value = line.mid(2);
        if (!version) {
            if (type != QLatin1Char('v') || value != QLatin1String("0"))
                return false;
            version = true;
        } else if (type == QLatin1Char('o') && media == 0) {
            // Origin and name count only before the first "m=" line. The origin needs exactly six
            // fields.
            origin = value.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() == 6;
        } else if (type == QLatin1Char('s') && media == 0) {
            name = !value.isEmpty();
        } else if (type == QLatin1Char('m')) {
            if (!origin || !name)
                return false;
            const QList<QStringView> fields = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (fields.size() < 4)
                return false;
            bool numeric = false;
            // A port may carry a count, as in "9/2"; only the 9 is checked. Port 0 passes, because
            // a rejected section still describes media.
            const uint port = fields.at(1).split(QLatin1Char('/')).first().toUInt(&numeric);
            if (!numeric || port > 65535)
                return false;
            ++media;
        }
    }
    return media > 0;
}

// True also stands for "cannot tell": a line that is no candidate, has fewer than five fields or
// holds a host name is not judged here.
bool isUsableRemoteCandidate(const QString &candidate)
{
    QStringView line = QStringView(candidate).trimmed();
    if (line.startsWith(QLatin1String("a=")))
        line = line.mid(2);
    if (!line.startsWith(QLatin1String("candidate:")))
        return true;
    // candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> …
    const QList<QStringView> fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 5)
        return true;
    QHostAddress address;
    if (!address.setAddress(fields.at(4).toString()))
        return true;
    bool mapped = false;
    // An IPv4 address written in IPv6 form is turned back into plain IPv4, so that the IPv4 checks
    // below, such as broadcast, apply to it. A plain IPv4 address comes out the same.
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    return !(address.isBroadcast() || address.isMulticast() || address.isLinkLocal()
             || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6);
}

QString withoutUnusableCandidates(const QString &sdp)
{
    if (!sdp.contains(QLatin1String("a=candidate:")))
        return sdp;
    QString kept;
    kept.reserve(sdp.size());
    qsizetype start = 0;
    while (start < sdp.size()) {
        qsizetype end = sdp.indexOf(QLatin1Char('\n'), start);
        // The line break belongs to the line, so kept lines retain their own endings and a dropped
        // one leaves no blank line. A last line without a break ends with the text.
        end = end < 0 ? sdp.size() : end + 1;
        const QStringView line = QStringView(sdp).mid(start, end - start);
        if (!line.startsWith(QLatin1String("a=candidate:")) || isUsableRemoteCandidate(line.toString()))
            kept += line;
        start = end;
    }
    return kept;
}

QList<TrackPtr> MediaStream::tracksOfKind(const QString &kind) const
{
    QList<TrackPtr> found;
    // Null entries in the list are skipped, so callers get only usable pointers.
    for (const TrackPtr &track : tracks())
        if (track && track->kind() == kind)
            found.append(track);
    return found;
}

bool MediaStream::hasTrack(const QString &trackId) const
{
    for (const TrackPtr &track : tracks())
        if (track && track->id() == trackId)
            return true;
    return false;
}

QCoro::Task<void> VideoRenderer::initialize()
{
    // Nothing is awaited, and a QCoro task starts at once, so isInitialized() is already true when
    // this call returns.
    m_initialized = true;
    co_return;
}

void VideoRenderer::setSource(StreamPtr stream)
{
    // Setting the same stream again keeps its last picture and sends no signal.
    if (m_source == stream)
        return;
    // Stored before the frame is cleared, so that slots of the signals sent by acceptFrame()
    // already see the new source.
    m_source = std::move(stream);
    // A new source starts without the old one's last picture.
    if (!m_frame.isNull())
        acceptFrame({});
    Q_EMIT sourceChanged();
}

void VideoRenderer::showPeerStream(StreamPtr stream)
{
    // If pictures are showing from one stream, a second stream with sound only is ignored; in the
    // other order the stream with pictures replaces the first. A null stream passes and clears the
    // source.
    if (stream && stream->videoTracks().isEmpty() && m_source && m_source != stream && !m_source->videoTracks().isEmpty())
        return;
    setSource(std::move(stream));
}

void VideoRenderer::acceptFrame(const VideoFrame &frame)
{
    m_frame = frame.isNull() ? VideoFrame() : frame;
    // Black frames count too, and the count runs on across changes of source.
    if (!m_frame.isNull())
        ++m_frames;
    const bool was = m_showsPicture;
    if (m_frame.isNull()) {
        m_blankRun = 0;
        m_showsPicture = false;
    } else if (!m_frame.blank) {
        m_blankRun = 0;
        m_showsPicture = true;
    } else if (++m_blankRun >= kBlankFramesToHide) {
        // Seven black frames in a row leave the picture up and the eighth hides it; any other
        // frame starts the run again. Black frames before the first real picture change nothing,
        // as none is shown yet.
        m_showsPicture = false;
    }
    Q_EMIT frameChanged();
    if (m_showsPicture != was)
        Q_EMIT pictureChanged(m_showsPicture);
}

// `view` serves only as a key and is never dereferenced. Its entry counts until an empty size
// removes it, so a view must report one before it goes away.
void VideoRenderer::setViewSize(const QObject *view, const QSize &size)
{
    if (size.isEmpty())
        m_viewSizes.remove(view);
    else
        m_viewSizes.insert(view, size);
    QSize wanted;
    // Width and height grow separately: views of 640x1080 and 1280x720 give 1280x1080, a size that
    // no view has.
    for (const QSize &each : std::as_const(m_viewSizes))
        wanted = wanted.expandedTo(each);
    if (wanted == m_wanted)
        return;
    m_wanted = wanted;
    Q_EMIT wantedSizeChanged();
}

// WebRtcBackend::standard() is the media module's backend behind a stand-in (webrtc_module_backend.cpp).

std::unique_ptr<VideoRenderer> WebRtcBackend::createRenderer()
{
    // The default for a backend without a renderer type of its own; ModuleWebRtcBackend overrides
    // it to make a FrameRenderer.
    return std::make_unique<VideoRenderer>();
}

}  // namespace quelto::webrtc
