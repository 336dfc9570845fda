#pragma once

#include <QString>
#include <QStringList>

namespace quelto::test {

// What a standard WebRTC peer requires of a session description, checked on its text alone
// (independently of the code that wrote it). Each problem is one readable line naming the
// section and the rule; an empty list passes.
//  - Opus is "opus/48000/2" (RFC 7587) and has its "a=fmtp";
//  - every section that sends names its stream and track in "a=msid" (RFC 8830) and announces
//    its source in "a=ssrc";
//  - "a=rtcp-fb:<pt> transport-cc" comes with the transport-cc "a=extmap", and the extension
//    with the feedback (both or neither);
//  - a section that is not rejected has a direction, a mid and at least one rtpmap.
QStringList sdpProblems(const QString &sdp);

// What an answer must keep of the offer it answers: every format it uses carries the payload
// type the offer gave that encoding, its sections keep the offer's kinds and mids, and a
// section that both sides send on (offer "sendrecv", `answererSends` naming its kind) stays
// "sendrecv".
QStringList answerProblems(const QString &offer, const QString &answer, const QStringList &answererSends);

// The lines of media section `index` (its "m=" line first).
QStringList sectionLines(const QString &sdp, int index);

}  // namespace quelto::test
