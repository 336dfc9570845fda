#pragma once

// One-to-one call signalling of the stand-in server: offers ring on the callee's connections,
// answers, candidates and ends pass between the two parties only.
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

namespace devserver {

struct CallRelay {
    static constexpr int maxSdpBytes = 64 * 1024;
    static constexpr int maxEnvelopeBytes = 128 * 1024;
    static constexpr int maxCandidateBytes = 2 * 1024;
    static constexpr int maxIdLength = 64;
    // Offers ringing at once for one callee and from one caller; one more is refused.
    static constexpr int maxRingingPerUser = 4;

    struct Call {
        QString id;
        QString caller;
        QString callee;
        QJsonObject offer;  // as relayed to the callee, with "expiresAt"
        qint64 expiresAt = 0;
        bool answered = false;
        // Callee connections already handed the offer: an encrypted offer opens only once.
        QSet<quint64> handedTo;
    };

    // How long an offer rings; tests may shorten it.
    qint64 ringMs = 75'000;
    QHash<QString, Call> calls;  // by call id
};

}  // namespace devserver
