#pragma once

#include "screens/chat/chat_environment.h"
#include "services/crypto/signal_errors.h"
#include "services/crypto/signal_safety_number.h"

#include <QHash>
#include <stdexcept>

namespace quelto::test {

// Safety numbers the test sets: without a number the peer's key counts as unknown
// (QueltoError (sessionMissing)); `failure` makes every call throw another error. Confirmed values are kept
// per "me|peer".
class FakeSafetyNumbers final : public ChatSafetyNumbers {
public:
    std::optional<E2eeSafetyNumber> number;
    QString failure;
    QHash<QString, QString> verified;
    int safetyNumberCalls = 0;

    static QString key(const QString &me, const QString &peer) { return me + QLatin1Char('|') + peer; }

    QCoro::Task<E2eeSafetyNumber> safetyNumber(QString) override
    {
        ++safetyNumberCalls;
        check();
        if (!number)
            throw e2eeSessionMissing();
        // A named copy: g++ 12 moves from the operand of co_return, which would empty the member.
        const E2eeSafetyNumber copy = *number;
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> verifiedFingerprint(QString me, QString peer) override
    {
        check();
        if (!verified.contains(key(me, peer)))
            co_return std::nullopt;
        const QString value = verified.value(key(me, peer));
        co_return value;
    }
    QCoro::Task<bool> isFingerprintVerified(QString me, QString peer, QString display) override
    {
        check();
        co_return verified.value(key(me, peer)) == display && verified.contains(key(me, peer));
    }
    QCoro::Task<void> setFingerprintVerified(QString me, QString peer, QString display) override
    {
        check();
        verified.insert(key(me, peer), display);
        co_return;
    }

private:
    void check() const
    {
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
    }
};

}  // namespace quelto::test
