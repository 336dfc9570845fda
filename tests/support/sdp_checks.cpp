/*
 * Checks SDP texts by plain line matching and reports what is wrong as readable sentences, an
 * empty list meaning that nothing was found. A description is cut into media sections, and small
 * helpers read the kind, direction, attributes and codecs of one section. The check of a single
 * description looks at each section alone; the check of an answer runs that first, then compares
 * the answer with the offer section by section.
 */
#include "support/sdp_checks.h"

#include <QHash>
#include <QRegularExpression>

namespace quelto::test {

namespace {

const QString kTransportCc = QStringLiteral("http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01");

// Lines before the first "m=" are dropped, so an attribute given only at session level is
// invisible to the checks. Each section begins with its own "m=" line and is therefore never
// empty, which the helpers rely on when they call first().
QList<QStringList> sections(const QString &sdp)
{
    QList<QStringList> all;
    for (QString line : sdp.split(QLatin1Char('\n'))) {
        // Splitting at the line feed and dropping a carriage return accepts both line endings.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1String("m=")))
            all.append(QStringList{});
        if (!all.isEmpty() && !line.isEmpty())
            all.last().append(line);
    }
    return all;
}

// "m=audio 9 UDP/TLS/RTP/SAVPF 111" gives "audio".
QString kindOf(const QStringList &section)
{
    return section.first().mid(2).section(QLatin1Char(' '), 0, 0);
}

// Port 0 rejects a section, unless it is "bundle-only" (RFC 8843): then it carries media on the
// bundle's transport like any other, and every check applies to it.
bool rejected(const QStringList &section)
{
    return section.first().section(QLatin1Char(' '), 1, 1) == QLatin1String("0")
           && !section.contains(QLatin1String("a=bundle-only"));
}

// The whole line must match, and the first direction found wins; a section without one gives an
// empty text.
QString directionOf(const QStringList &section)
{
    for (const QString &line : section)
        for (const char *direction : {"sendrecv", "sendonly", "recvonly", "inactive"})
            if (line == QLatin1String("a=") + QLatin1String(direction))
                return QString::fromLatin1(direction);
    return {};
}

// Gives the rest of the first line with this prefix. An absent attribute and one with an empty
// value look the same to the caller.
QString valueOf(const QStringList &section, const QString &prefix)
{
    for (const QString &line : section)
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return {};
}

// Encoding name (upper case) by payload type.
QHash<int, QString> rtpmaps(const QStringList &section)
{
    QHash<int, QString> maps;
    // "a=rtpmap:111 opus/48000/2" gives 111 and "OPUS". Upper case makes later comparisons ignore
    // case, as codec names do; clock rate and channels are not kept.
    static const QRegularExpression rtpmap(QStringLiteral("^a=rtpmap:(\\d+) ([^/]+)/(.*)$"));
    for (const QString &line : section) {
        const auto match = rtpmap.match(line);
        if (match.hasMatch())
            maps.insert(match.captured(1).toInt(), match.captured(2).toUpper());
    }
    return maps;
}

}  // namespace

QStringList sectionLines(const QString &sdp, int index)
{
    const QList<QStringList> all = sections(sdp);
    return index >= 0 && index < all.size() ? all.at(index) : QStringList{};
}

QStringList sdpProblems(const QString &sdp)
{
    QStringList problems;
    const QList<QStringList> all = sections(sdp);
    if (all.isEmpty())
        problems.append(QStringLiteral("no media section"));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QStringList &section = all.at(i);
        // The index also counts rejected sections, so it fits sectionLines.
        const QString where = QStringLiteral("section %1 (%2)").arg(i).arg(kindOf(section));
        if (rejected(section))
            continue;
        const QString direction = directionOf(section);
        if (direction.isEmpty())
            problems.append(where + QStringLiteral(": no direction"));
        if (valueOf(section, QStringLiteral("a=mid:")).isEmpty())
            problems.append(where + QStringLiteral(": no a=mid"));
        const QHash<int, QString> maps = rtpmaps(section);
        if (maps.isEmpty())
            problems.append(where + QStringLiteral(": no a=rtpmap"));
        for (const QString &line : section) {
            if (!line.startsWith(QLatin1String("a=rtpmap:")) || !line.toUpper().contains(QLatin1String(" OPUS/")))
                continue;
            // The prefix "a=rtpmap:" is 9 characters long, so "a=rtpmap:111 opus/48000/2" leaves
            // "111".
            const QString pt = line.mid(9).section(QLatin1Char(' '), 0, 0);
            if (!line.toUpper().endsWith(QLatin1String(" OPUS/48000/2")))
                problems.append(where + QStringLiteral(": Opus must be opus/48000/2 (RFC 7587): ") + line);
            // The space after the number keeps payload type 11 from matching "a=fmtp:111 ".
            if (valueOf(section, QStringLiteral("a=fmtp:%1 ").arg(pt)).isEmpty())
                problems.append(where + QStringLiteral(": Opus %1 has no a=fmtp").arg(pt));
        }
        const bool sends = direction == QLatin1String("sendrecv") || direction == QLatin1String("sendonly");
        if (sends) {
            // Both identifiers are required: a line with the stream alone does not match.
            static const QRegularExpression msid(QStringLiteral("^a=msid:\\S+ \\S+$"));
            bool hasMsid = false;
            for (const QString &line : section)
                hasMsid = hasMsid || msid.match(line).hasMatch();
            if (!hasMsid)
                problems.append(where + QStringLiteral(": sends without a=msid:<stream> <track> (RFC 8830)"));
            if (valueOf(section, QStringLiteral("a=ssrc:")).isEmpty())
                problems.append(where + QStringLiteral(": sends without a=ssrc"));
        }
        bool feedback = false;
        bool extension = false;
        for (const QString &line : section) {
            if (line.startsWith(QLatin1String("a=rtcp-fb:")) && line.endsWith(QLatin1String(" transport-cc")))
                feedback = true;
            if (line.startsWith(QLatin1String("a=extmap:")) && line.endsWith(QLatin1Char(' ') + kTransportCc))
                extension = true;
        }
        // Having both or neither passes. Feedback on any one payload type is enough, since the
        // number in the line is not looked at.
        if (feedback != extension)
            problems.append(where + (feedback ? QStringLiteral(": transport-cc feedback without its a=extmap")
                                              : QStringLiteral(": transport-cc a=extmap without its feedback")));
    }
    return problems;
}

// Only the answer gets the full check; the offer serves as the reference. Problems are gathered
// rather than stopping at the first, so one run shows them all.
QStringList answerProblems(const QString &offer, const QString &answer, const QStringList &answererSends)
{
    QStringList problems = sdpProblems(answer);
    const QList<QStringList> offered = sections(offer);
    const QList<QStringList> answered = sections(answer);
    if (offered.size() != answered.size())
        problems.append(QStringLiteral("the answer has %1 sections, the offer %2").arg(answered.size()).arg(offered.size()));
    // Sections pair up by position. When the counts differ, only those present on both sides are
    // compared.
    for (qsizetype i = 0; i < offered.size() && i < answered.size(); ++i) {
        const QStringList &o = offered.at(i);
        const QStringList &a = answered.at(i);
        const QString where = QStringLiteral("answer section %1 (%2)").arg(i).arg(kindOf(o));
        // Comes before the rejection test because even a rejected section must keep the kind of
        // the offered one.
        if (kindOf(o) != kindOf(a))
            problems.append(where + QStringLiteral(": kind %1").arg(kindOf(a)));
        if (rejected(a))
            continue;
        if (valueOf(o, QStringLiteral("a=mid:")) != valueOf(a, QStringLiteral("a=mid:")))
            problems.append(where + QStringLiteral(": mid differs from the offer's"));
        const QHash<int, QString> offeredMaps = rtpmaps(o);
        const QHash<int, QString> answeredMaps = rtpmaps(a);
        // If the offer maps 96 to VP8 and the answer maps 96 to H264, the number means two codecs
        // and is reported. Offered codecs that the answer leaves out are no problem.
        for (auto it = answeredMaps.cbegin(); it != answeredMaps.cend(); ++it)
            if (offeredMaps.value(it.key()) != it.value())
                problems.append(where + QStringLiteral(": %1 under payload type %2, which the offer gives %3")
                                            .arg(it.value())
                                            .arg(it.key())
                                            .arg(offeredMaps.value(it.key(), QStringLiteral("nothing"))));
        // Applies only when the offer goes both ways and the caller lists this kind as one the
        // answerer sends; a "recvonly" answer is then reported, while for an unlisted kind it
        // passes.
        if (directionOf(o) == QLatin1String("sendrecv") && answererSends.contains(kindOf(o))
            && directionOf(a) != QLatin1String("sendrecv"))
            problems.append(where + QStringLiteral(": %1 where both sides send").arg(directionOf(a)));
    }
    return problems;
}

}  // namespace quelto::test
