/*
 * Reads SDP text with GStreamer's parser into Section and Format values and answers the questions
 * a call has about them. sectionsOf is the common entry: rejectionOf, flows and mediaSummary all
 * start from its list, in the order of the media sections. formatNamed picks a format within one
 * section, ranking H.264 variants with h264Fit, which reads its parameters through fmtpValue.
 * completeLocalDescription instead edits an already parsed message in place. No state is kept
 * between calls.
 */
#include "platform/webrtc/gst/sdp_message.h"

#include <QHash>

#include <gst/sdp/sdp.h>

#include <cstring>

namespace quelto::webrtc::sdp {

namespace {

const char *const kDirections[] = {"sendrecv", "sendonly", "recvonly", "inactive"};

// The section's own direction wins over one given for the whole session, so the section is
// searched first. With neither, SDP's default of "sendrecv" applies.
QString directionOf(const GstSDPMessage *message, const GstSDPMedia *media)
{
    const auto has = [](const GstSDPAttribute *attribute, const char *key) {
        return attribute && attribute->key && std::strcmp(attribute->key, key) == 0;
    };
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i)
        for (const char *direction : kDirections)
            if (has(gst_sdp_media_get_attribute(media, i), direction))
                return QString::fromLatin1(direction);
    for (guint i = 0; i < gst_sdp_message_attributes_len(message); ++i)
        for (const char *direction : kDirections)
            if (has(gst_sdp_message_get_attribute(message, i), direction))
                return QString::fromLatin1(direction);
    return QStringLiteral("sendrecv");
}

// For the attribute "group:BUNDLE 0 1" the value splits into BUNDLE, 0 and 1, so mid "1" is found.
// The first word is checked because other kinds of group use the same attribute, and it is left
// out of the search so that it cannot match as a mid.
bool inBundle(const GstSDPMessage *message, const QString &mid)
{
    if (mid.isEmpty())
        return false;
    for (guint i = 0; i < gst_sdp_message_attributes_len(message); ++i) {
        const GstSDPAttribute *attribute = gst_sdp_message_get_attribute(message, i);
        if (!attribute || !attribute->key || !attribute->value || std::strcmp(attribute->key, "group") != 0)
            continue;
        const QStringList words = QString::fromUtf8(attribute->value).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty() && words.first() == QLatin1String("BUNDLE") && words.mid(1).contains(mid))
            return true;
    }
    return false;
}

// "111 opus/48000/2" → payload 111, "OPUS", 48000.
std::optional<Format> formatOfRtpmap(const char *value)
{
    if (!value)
        return std::nullopt;
    const QString text = QString::fromUtf8(value).trimmed();
    bool ok = false;
    const int payload = text.section(QLatin1Char(' '), 0, 0).toInt(&ok);
    if (!ok)
        return std::nullopt;
    // The name is stored in upper case, so lookups must ask for "OPUS" or "H264". A part that is
    // absent reads as 0: "96 VP8/90000" gives 0 channels.
    const QString encoding = text.section(QLatin1Char(' '), 1).trimmed();
    Format format;
    format.payload = payload;
    format.encoding = encoding.section(QLatin1Char('/'), 0, 0).toUpper();
    format.clockRate = encoding.section(QLatin1Char('/'), 1, 1).toInt();
    format.channels = encoding.section(QLatin1Char('/'), 2, 2).toInt();
    return format;
}

Section sectionOf(const GstSDPMessage *message, const GstSDPMedia *media)
{
    Section section;
    section.kind = QString::fromUtf8(gst_sdp_media_get_media(media));
    section.mid = QString::fromUtf8(gst_sdp_media_get_attribute_val(media, "mid"));
    // Port 0 rejects a section, except one that rides on its bundle's transport: marked
    // "bundle-only" (an offer) or still named in the session's BUNDLE group.
    section.rejected = gst_sdp_media_get_port(media) == 0 && !gst_sdp_media_get_attribute_val(media, "bundle-only")
                       && !inBundle(message, section.mid);
    section.direction = directionOf(message, media);
    // Descriptions and parameters are gathered first and joined afterwards, because an fmtp line
    // may stand before or after the rtpmap line of its payload.
    QList<Format> described;
    QHash<int, QString> parameters;
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(media, i);
        if (!attribute || !attribute->key || !attribute->value)
            continue;
        if (std::strcmp(attribute->key, "rtpmap") == 0) {
            if (auto format = formatOfRtpmap(attribute->value))
                described.append(*format);
        } else if (std::strcmp(attribute->key, "fmtp") == 0) {
            const QString text = QString::fromUtf8(attribute->value).trimmed();
            bool ok = false;
            const int payload = text.section(QLatin1Char(' '), 0, 0).toInt(&ok);
            if (ok)
                parameters.insert(payload, text.section(QLatin1Char(' '), 1).trimmed());
        } else if (std::strcmp(attribute->key, "extmap") == 0) {
            // The id may carry a direction: "3/sendonly" followed by the URI gives 3.
            const QString text = QString::fromUtf8(attribute->value).trimmed();
            if (text.section(QLatin1Char(' '), 1, 1) == QLatin1String(kTransportCcUri))
                section.transportCcId = text.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('/'), 0, 0).toInt();
        }
    }
    // The media line decides which formats count and in what order of preference. A payload listed
    // there without a readable rtpmap is left out, as is one described but not listed. If a
    // payload is described twice, the first description is used; without an fmtp line its
    // parameters stay empty.
    for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
        bool ok = false;
        const int payload = QString::fromUtf8(gst_sdp_media_get_format(media, i)).toInt(&ok);
        if (!ok)
            continue;
        for (Format format : std::as_const(described)) {
            if (format.payload != payload)
                continue;
            format.parameters = parameters.value(payload);
            section.formats.append(format);
            break;
        }
    }
    return section;
}

// Owns a parsed message for the length of a scope. The pointer is null when the text could not be
// parsed, so users must test it first. Copying is forbidden because two owners would free the same
// message.
struct Parsed {
    GstSDPMessage *message = nullptr;
    explicit Parsed(const QString &sdp)
    {
        gst_sdp_message_new(&message);
        const QByteArray text = sdp.toUtf8();
        if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()), guint(text.size()), message)
            != GST_SDP_OK) {
            gst_sdp_message_free(message);
            message = nullptr;
        }
    }
    ~Parsed()
    {
        if (message)
            gst_sdp_message_free(message);
    }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
};

// Both helpers read a direction from the side of whoever wrote the description: "sendonly" in the
// peer's text means the peer sends.
bool letsSend(const QString &direction)
{
    return direction == QLatin1String("sendrecv") || direction == QLatin1String("sendonly");
}

bool letsReceive(const QString &direction)
{
    return direction == QLatin1String("sendrecv") || direction == QLatin1String("recvonly");
}

}  // namespace

// Text that cannot be parsed gives an empty list, not an error. The callers below then report that
// nothing was accepted, that nothing flows, or "(no media)".
QList<Section> sectionsOf(const QString &sdp)
{
    QList<Section> sections;
    Parsed parsed(sdp);
    if (!parsed.message)
        return sections;
    for (guint i = 0; i < gst_sdp_message_medias_len(parsed.message); ++i)
        sections.append(sectionOf(parsed.message, gst_sdp_message_get_media(parsed.message, i)));
    return sections;
}

// Most encodings take the first match, which is the one the section prefers. H.264 formats are
// compared by fit instead, and when each of them scores 0 the result is empty, as if H.264 were
// not there.
std::optional<Format> formatNamed(const Section &section, const QString &encoding)
{
    std::optional<Format> best;
    int bestFit = 0;
    for (const Format &format : section.formats) {
        if (format.encoding != encoding)
            continue;
        if (encoding != QLatin1String("H264"))
            return format;
        // Of the offer's H.264 formats, the one our encoder's stream really is: constrained
        // baseline before plain baseline (which every constrained baseline stream also is),
        // whatever their order in the offer.
        const int fit = h264Fit(format.parameters);
        // Strictly greater, so of two equally good formats the earlier one stays, and a fit of 0
        // is never chosen.
        if (fit > bestFit) {
            best = format;
            bestFit = fit;
        }
    }
    return best;
}

// Looks up one entry of a list such as "packetization-mode=1;profile-level-id=42e01f". Keys match
// in either case and spaces around them are ignored. Entries without a name and "=" are passed
// over. A missing key and an empty value both return an empty string.
QString fmtpValue(const QString &parameters, const QString &key)
{
    const QStringList entries = parameters.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals > 0 && entry.left(equals).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return entry.mid(equals + 1).trimmed();
    }
    return {};
}

// Scores a format for our encoder: 0 cannot be used, 1 is plain baseline, 2 is constrained
// baseline. formatNamed relies on higher being better and on 0 meaning no.
int h264Fit(const QString &parameters)
{
    // The encoder packs in non-interleaved mode (single NAL units, aggregation and fragments).
    if (fmtpValue(parameters, QStringLiteral("packetization-mode")) != QLatin1String("1"))
        return 0;
    // RFC 6184: profile_idc, profile-iop (the constraint flags), level_idc, two hex digits each;
    // none at all means baseline.
    const QString id = fmtpValue(parameters, QStringLiteral("profile-level-id"));
    if (id.isEmpty())
        return 1;
    bool ok = false;
    const uint value = id.toUInt(&ok, 16);
    // The shifts below need all six digits. "42e01f" splits into profile 0x42 and flags 0xe0,
    // where bit 0x40 is set, so it scores 2. "42001f" has flags 0x00 and scores 1, while "64001f"
    // has profile 0x64 and scores 0.
    if (!ok || id.size() != 6)
        return 0;
    const uint profile = value >> 16;
    const uint iop = (value >> 8) & 0xff;
    // Constrained baseline: baseline with constraint_set1, main with constraint_set0, extended
    // with both.
    if ((profile == 0x42 && (iop & 0x40)) || (profile == 0x4d && (iop & 0x80)) || (profile == 0x58 && (iop & 0xc0) == 0xc0))
        return 2;
    return profile == 0x42 ? 1 : 0;
}

// Makes two corrections to each section: it adds a missing msid, taken from the section's ssrc
// lines, and it withdraws transport-cc feedback where the header extension is not offered. The
// message is changed in place, so this must run before the description is turned into text or
// handed on.
void completeLocalDescription(GstSDPMessage *message)
{
    if (!message)
        return;
    for (guint m = 0; m < gst_sdp_message_medias_len(message); ++m) {
        // The message owns its sections; GStreamer hands them out read-only but lets them change.
        auto *media = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(message, m));
        bool hasMsid = gst_sdp_media_get_attribute_val(media, "msid") != nullptr;
        bool hasTransportCc = false;
        QString streamAndTrack;
        for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
            const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(media, i);
            if (!attribute || !attribute->key || !attribute->value)
                continue;
            const QString value = QString::fromUtf8(attribute->value);
            if (std::strcmp(attribute->key, "extmap") == 0 && value.contains(QLatin1String(kTransportCcUri)))
                hasTransportCc = true;
            // "a=ssrc:<n> msid:<stream> <track>"
            if (std::strcmp(attribute->key, "ssrc") == 0 && streamAndTrack.isEmpty()) {
                // The marker is six characters long: in "1234 msid:s t" it is found at 4, and the
                // text from 10 on is "s t". It must come after the ssrc number, hence the test for
                // more than 0. The first ssrc line that has one decides.
                const int at = value.indexOf(QLatin1String(" msid:"));
                if (at > 0)
                    streamAndTrack = value.mid(at + 6).trimmed();
            }
        }
        // A section that rides on the bundle's transport ("bundle-only", port 0 in an offer) sends
        // as much as the first one does, and needs its msid as much.
        const Section section = sectionOf(message, media);
        // An msid names what the section sends, so a section that only receives, is inactive or is
        // rejected gets none, and one already present is left alone.
        if (!hasMsid && !streamAndTrack.isEmpty() && letsSend(section.direction) && !section.rejected)
            gst_sdp_media_add_attribute(media, "msid", streamAndTrack.toUtf8().constData());
        // The feedback reports on sequence numbers that the extension carries in each packet, so
        // it is kept only where the extension is there too.
        if (hasTransportCc)
            continue;
        // Goes backwards because removing an attribute moves the later ones down, and a forward
        // loop would skip the next. The index is unsigned, so it is tested before it is lowered:
        // three attributes are visited as 2, 1, 0.
        for (guint i = gst_sdp_media_attributes_len(media); i-- > 0;) {
            const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(media, i);
            if (attribute && attribute->key && attribute->value && std::strcmp(attribute->key, "rtcp-fb") == 0
                && QString::fromUtf8(attribute->value).section(QLatin1Char(' '), 1).trimmed() == QLatin1String("transport-cc"))
                gst_sdp_media_remove_attribute(media, i);
        }
    }
}

// Returns the text to show when the answer refuses something we send, or an empty string when
// there is no objection. If we send sound and pictures and the answer takes audio but sets video
// to port 0 outside the bundle, the video text is returned. If we send only sound, the same answer
// gives an empty string.
QString rejectionOf(const QString &answer, const QStringList &sentKinds)
{
    const QList<Section> sections = sectionsOf(answer);
    bool accepted = false;
    QStringList refused;
    for (const Section &section : sections) {
        if (section.kind != QLatin1String("audio") && section.kind != QLatin1String("video"))
            continue;
        // A section left without a readable format counts as refused even if its port is not 0,
        // since nothing could be sent in it.
        if (!section.rejected && !section.formats.isEmpty()) {
            accepted = true;
            continue;
        }
        if (sentKinds.contains(section.kind) && !refused.contains(section.kind))
            refused.append(section.kind);
    }
    if (!accepted)
        return QStringLiteral("Собеседник не принял ни звук, ни видео");
    if (refused.contains(QLatin1String("audio")))
        return QStringLiteral("Собеседник не принял звук звонка");
    if (refused.contains(QLatin1String("video")))
        return QStringLiteral("Собеседник не принял видео звонка");
    return {};
}

// Pairs the sections by position, because an SDP answer keeps the order of its offer, and stops at
// the shorter list. Both sides must agree: with "sendonly" here and "recvonly" there, the outgoing
// question is true and the incoming one false.
bool flows(const QString &local, const QString &remote, const QString &kind, bool outgoing)
{
    const QList<Section> ours = sectionsOf(local);
    const QList<Section> theirs = sectionsOf(remote);
    for (qsizetype i = 0; i < ours.size() && i < theirs.size(); ++i) {
        const Section &mine = ours.at(i);
        const Section &other = theirs.at(i);
        if (mine.kind != kind || other.kind != kind || mine.rejected || other.rejected)
            continue;
        if (outgoing ? letsSend(mine.direction) && letsReceive(other.direction)
                     : letsReceive(mine.direction) && letsSend(other.direction))
            return true;
    }
    return false;
}

// Gives one line with sections parted by semicolons, for example "audio mid=0 sendrecv [111
// OPUS/48000/2] twcc=3". Channels are written only when above 0, and twcc only when the section
// has the extension.
QString mediaSummary(const QString &sdp)
{
    const QList<Section> sections = sectionsOf(sdp);
    if (sections.isEmpty())
        return QStringLiteral("(no media)");
    QStringList parts;
    for (const Section &section : sections) {
        QStringList formats;
        for (const Format &format : section.formats)
            formats.append(QStringLiteral("%1 %2/%3%4")
                               .arg(format.payload)
                               .arg(format.encoding)
                               .arg(format.clockRate)
                               .arg(format.channels > 0 ? QStringLiteral("/%1").arg(format.channels) : QString()));
        // The texts go in through a single arg call, which replaces all the markers in one pass,
        // so a percent sign in a kind or mid taken from the SDP is not read as a marker.
        parts.append(QStringLiteral("%1 mid=%2 %3%4 [%5]%6")
                         .arg(section.kind, section.mid.isEmpty() ? QStringLiteral("-") : section.mid,
                              section.direction, section.rejected ? QStringLiteral(" rejected") : QString(),
                              formats.join(QStringLiteral(", ")),
                              section.transportCcId >= 0 ? QStringLiteral(" twcc=%1").arg(section.transportCcId) : QString()));
    }
    return parts.join(QStringLiteral("; "));
}

}  // namespace quelto::webrtc::sdp
