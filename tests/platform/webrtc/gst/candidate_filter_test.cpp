// Which remote candidates reach the ICE agent: those that lead to a peer. Broadcast, multicast,
// unspecified and link-local addresses are turned away, in a trickled candidate and in the
// candidate lines of a remote description alike.
#include "platform/webrtc/webrtc_backend.h"

#include <gtest/gtest.h>

namespace quelto::webrtc {
namespace {

TEST(CandidateFilter, OnlyAddressesThatLeadToAPeerAreTried)
{
    const struct {
        const char *candidate;
        bool tried;
    } cases[] = {
        {"candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host", true},
        {"candidate:1 1 UDP 2122260223 127.0.0.1 50000 typ host", true},
        {"candidate:2 1 udp 1686052607 203.0.113.7 40000 typ srflx raddr 192.168.1.20 rport 50000", true},
        {"candidate:3 1 tcp 1518280447 10.0.0.5 9 typ host tcptype active", true},
        {"candidate:4 1 udp 2122262783 2001:db8::5 50001 typ host", true},
        {"a=candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host", true},
        {"candidate:5 1 udp 2122260223 3f0c1a2b-0000-4000-8000-000000000000.local 50000 typ host", true},
        {"", true},
        {"candidate:1 1 udp 2122260223 255.255.255.255 50000 typ host", false},
        {"candidate:1 1 udp 2122260223 224.0.0.251 5353 typ host", false},
        {"candidate:1 1 udp 2122260223 239.255.255.250 1900 typ host", false},
        {"candidate:1 1 udp 2122260223 0.0.0.0 50000 typ host", false},
        {"candidate:1 1 udp 2122260223 169.254.10.20 50000 typ host", false},
        {"candidate:1 1 udp 2122260223 :: 50000 typ host", false},
        {"candidate:1 1 udp 2122260223 ff02::fb 5353 typ host", false},
        {"candidate:1 1 udp 2122260223 fe80::1 50000 typ host", false},
        {"candidate:1 1 udp 2122260223 ::ffff:224.0.0.251 5353 typ host", false},
        {"a=candidate:1 1 udp 2122260223 255.255.255.255 50000 typ host", false},
        {"  candidate:1 1 udp 1 224.0.0.1 50000 typ relay raddr 0.0.0.0 rport 0", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isUsableRemoteCandidate(QString::fromLatin1(c.candidate)), c.tried) << c.candidate;
}

TEST(CandidateFilter, ARemoteDescriptionKeepsAllButTheUnusableCandidateLines)
{
    // Candidates 2, 3 and 5 name broadcast, multicast and link-local addresses. The last line
    // deliberately has no line end, to cover removal at the very end of the text.
    const QString sdp = QStringLiteral(
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host\r\n"
        "a=candidate:2 1 udp 2122260223 255.255.255.255 50000 typ host\r\n"
        "a=candidate:3 1 udp 2122260223 224.0.0.251 5353 typ host\r\n"
        "a=rtpmap:111 opus/48000/2\r\n"
        "a=candidate:4 1 udp 2122260223 127.0.0.1 50002 typ host\r\n"
        "a=candidate:5 1 udp 2122260223 169.254.3.3 50003 typ host");
    // The kept lines hold their order, and each removed line takes its own line end with it.
    // Dropping candidate 5 therefore leaves the text ending with the \r\n of candidate 4.
    const QString expected = QStringLiteral(
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host\r\n"
        "a=rtpmap:111 opus/48000/2\r\n"
        "a=candidate:4 1 udp 2122260223 127.0.0.1 50002 typ host\r\n");
    EXPECT_EQ(withoutUnusableCandidates(sdp), expected);
    // With nothing to remove, the text must come back character for character: splitting it into
    // lines and joining them must neither lose nor double the final \r\n.
    const QString clean = QStringLiteral("v=0\r\nm=audio 9 RTP/AVP 0\r\na=candidate:1 1 udp 1 10.0.0.1 5 typ host\r\n");
    EXPECT_EQ(withoutUnusableCandidates(clean), clean);
}

}  // namespace
}  // namespace quelto::webrtc
