/*
 * Picks single facts out of session description text by scanning its lines, with nothing kept
 * between calls. Lookups by section index go through mediaLines(), which cuts out one section, and
 * mostly on to attribute(), which finds a line there by its prefix. Lookups from a mid or an SSRC
 * walk the whole text instead and remember which section they are in. Lines may end in LF or CRLF.
 * A section whose "m=" line names no kind yields nothing, yet still takes up an index, so the
 * numbers of the sections after it do not shift.
 */
#include "platform/webrtc/gst/sdp_text.h"

#include <QStringList>

namespace quelto::webrtc::sdp {

namespace {

// The kind on an "m=" line ("audio" of "m=audio 9 …"); empty for a line that names none.
QString kindOfLine(const QString &mediaLine)
{
    return mediaLine.mid(2).section(QLatin1Char(' '), 0, 0);
}

// The lines of media section `index`, its "m=" line first; empty when there is no such section or
// its "m=" line names no kind (such a section is malformed and none of its attributes count).
QStringList mediaLines(const QString &sdp, int index)
{
    QStringList section;
    // Without this, -1 would equal the starting value of `current` and the session-level lines
    // would come back as a section.
    if (index < 0)
        return section;
    int current = -1;
    const QStringList lines = sdp.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1String("m="))) {
            // Counted before the kind is checked, so a malformed section keeps its place in the
            // numbering.
            ++current;
            if (current > index)
                break;
        }
        if (current == index)
            section.append(line);
    }
    if (!section.isEmpty() && kindOfLine(section.first()).isEmpty())
        section.clear();
    return section;
}

// The rest of the first line that starts with `name`, trimmed. A bare "a=mid:" gives an empty
// string rather than nothing, so callers decide what an empty value means.
std::optional<QString> attribute(const QStringList &section, QLatin1String name)
{
    for (const QString &line : section)
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed();
    return std::nullopt;
}

}  // namespace

std::optional<QString> midOfMedia(const QString &sdp, int index)
{
    auto mid = attribute(mediaLines(sdp, index), QLatin1String("a=mid:"));
    if (mid && mid->isEmpty())
        return std::nullopt;
    return mid;
}

std::optional<int> mediaOfMid(const QString &sdp, const QString &mid)
{
    // An empty mid would otherwise match a section with a bare "a=mid:" line.
    if (mid.isEmpty())
        return std::nullopt;
    int current = -1;
    bool hasKind = false;
    const QStringList lines = sdp.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1String("m="))) {
            ++current;
            hasKind = !kindOfLine(line).isEmpty();
        } else if (hasKind && line.startsWith(QLatin1String("a=mid:"))
                 && line.mid(6).trimmed() == mid)
            return current;
    }
    return std::nullopt;
}

std::optional<Msid> msidOfMedia(const QString &sdp, int index)
{
    const auto value = attribute(mediaLines(sdp, index), QLatin1String("a=msid:"));
    if (!value)
        return std::nullopt;
    const QStringList parts = value->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A "-" in the stream's place means that the track belongs to no stream, so its track id is
    // dropped too. A value with one word, "s1", gives stream "s1" and an empty track.
    if (parts.isEmpty() || parts.first() == QLatin1String("-"))
        return std::nullopt;
    return Msid{parts.first(), parts.size() > 1 ? parts.at(1) : QString()};
}

std::optional<QString> kindOfSsrc(const QString &sdp, quint32 ssrc)
{
    // The space at the end makes the number match whole: 12 must not find "a=ssrc:123 …".
    const QString prefix = QStringLiteral("a=ssrc:%1 ").arg(ssrc);
    QString kind;
    const QStringList lines = sdp.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1String("m=")))
            kind = kindOfLine(line);
        else if (!kind.isEmpty() && line.startsWith(prefix))
            return kind;
    }
    return std::nullopt;
}

std::optional<QString> kindOfMedia(const QString &sdp, int index)
{
    const QStringList section = mediaLines(sdp, index);
    if (section.isEmpty())
        return std::nullopt;
    return kindOfLine(section.first());
}

// A section can be judged only when it ends, since its direction may stand on any of its lines.
// Session "a=recvonly" with an audio section that names no direction gives false; the same section
// with its own "a=sendrecv" gives true.
bool sendsMedia(const QString &sdp)
{
    const auto directionOf = [](const QString &line) -> std::optional<bool> {
        if (line == QLatin1String("a=sendrecv") || line == QLatin1String("a=sendonly"))
            return true;
        if (line == QLatin1String("a=recvonly") || line == QLatin1String("a=inactive"))
            return false;
        return std::nullopt;
    };
    bool sessionSends = true;
    std::optional<bool> sectionSends;
    bool inMedia = false;
    bool mediaCounts = false;
    bool sends = false;
    const auto closeSection = [&] {
        if (inMedia && mediaCounts && sectionSends.value_or(sessionSends))
            sends = true;
    };
    const QStringList lines = sdp.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1String("m="))) {
            closeSection();
            inMedia = true;
            // The previous section's direction must not carry over; unset means that the session's
            // applies.
            sectionSends.reset();
            const QString kind = kindOfLine(line);
            const QString port = line.mid(2).section(QLatin1Char(' '), 1, 1);
            mediaCounts = (kind == QLatin1String("audio") || kind == QLatin1String("video")) && !port.isEmpty()
                          && port != QLatin1String("0");
        } else if (const auto direction = directionOf(line)) {
            if (inMedia)
                sectionSends = direction;
            else
                sessionSends = *direction;
        }
    }
    // No "m=" line follows the last section, so it is judged here.
    closeSection();
    return sends;
}

}  // namespace quelto::webrtc::sdp
