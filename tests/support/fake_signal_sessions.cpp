/*
 * Imitates encrypted sessions without cryptography. After initializeForUser sets the user, a
 * processed bundle or a successful decrypt opens a session with a peer, which encrypt requires.
 * Sealing wraps the payload with both names as encoded JSON, and decrypt reverses this and
 * compares the names. Optional failure fields make chosen calls throw before they change any
 * session.
 */
#include "support/fake_signal_sessions.h"

#include "services/crypto/signal_errors.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quelto::test {
namespace {

QString encodeSealed(const QString &from, const QString &to, const QVariantMap &payload)
{
    const QJsonObject sealed{{"sealedBy", from}, {"sealedFor", to}, {"payload", QJsonObject::fromVariantMap(payload)}};
    QByteArray bytes = QJsonDocument(sealed).toJson(QJsonDocument::Compact);
    // Reversed before Base64 so that no run of the JSON text shows through.
    std::reverse(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64());
}

}  // namespace

// Static and independent of sessions, so a test can build an incoming message from a peer. The
// cipher type is only a label, which decrypt does not look at.
QVariantMap FakeSignalSessions::seal(const QString &from, const QString &to, const QVariantMap &payload, int cipherType)
{
    return QVariantMap{{"e2ee", true},
                       {"e2eeVersion", 2},
                       {"e2eeProtocol", "signal"},
                       {"cipherType", cipherType},
                       {"ciphertext", encodeSealed(from, to, payload)}};
}

QCoro::Task<void> FakeSignalSessions::initializeForUser(QString name)
{
    if (initializeFailure)
        throw QueltoError(initializeFailsInTheKeyring ? ErrorKind::secretStore : ErrorKind::state,
                          initializeFailure->toStdString());
    // A rejected name leaves the previous user in place. The stored name is trimmed, so " anna "
    // becomes "anna", and envelopes must be sealed for exactly that spelling to be readable.
    if (name.trimmed().isEmpty())
        throw QueltoError(ErrorKind::argument, "Username is empty");
    user = name.trimmed();
    co_return;
}

QCoro::Task<QVariantMap> FakeSignalSessions::createPublicBundle()
{
    if (user.isEmpty())
        throw QueltoError(ErrorKind::state, "Signal E2EE is not initialized");
    // The counter doubles as the pre-key id, so the first bundle carries id 1 and the second id 2,
    // which lets a test tell them apart.
    ++bundlesCreated;
    co_return QVariantMap{{"protocol", "fake"},
                          {"version", 2},
                          {"deviceId", 1},
                          {"registrationId", 7},
                          {"identityKey", "ik-" + user},
                          {"preKeys", QVariantList{QVariantMap{{"id", bundlesCreated}, {"publicKey", "pk"}}}}};
}

QCoro::Task<void> FakeSignalSessions::renewPreKeys()
{
    if (user.isEmpty())
        throw QueltoError(ErrorKind::state, "Signal E2EE is not initialized");
    ++renewals;
    co_return;
}

QCoro::Task<void> FakeSignalSessions::processRemoteBundle(QString peer, QVariantMap bundle)
{
    if (bundleFailure)
        throw QueltoError(ErrorKind::format, bundleFailure->toStdString());
    processedBundles.insert(peer, bundle);
    sessions.insert(peer);
    co_return;
}

QCoro::Task<QVariantMap> FakeSignalSessions::encrypt(QString peer, QVariantMap payload)
{
    ++encryptCalls;
    if (encryptFailure)
        throw signalProtocolError(-1000, encryptFailure->toStdString());
    if (!sessions.contains(peer))
        throw e2eeSessionMissing();
    // Must be read before the insert below. The first message to a peer gets type 3 and later ones
    // type 1, until resetPeerSession forgets the peer and the next is 3 again. Processing a new
    // bundle does not restart this.
    const bool first = !preKeySent.contains(peer);
    preKeySent.insert(peer);
    co_return seal(user, peer, payload, first ? 3 : 1);
}

QCoro::Task<QVariantMap> FakeSignalSessions::decrypt(QString peer, QVariantMap envelope)
{
    ++decryptCalls;
    if (decryptFailure)
        throw signalProtocolError(decryptFailure->first, decryptFailure->second.toStdString());
    QByteArray bytes = QByteArray::fromBase64(envelope.value("ciphertext").toString().toLatin1());
    std::reverse(bytes.begin(), bytes.end());
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject sealed = document.object();
    // Damaged bytes parse to a null document, which isObject rejects. An envelope sealed from
    // "bob" to "anna" opens only when the peer passed in is "bob" and the user is "anna".
    if (!document.isObject() || sealed.value("sealedBy").toString() != peer || sealed.value("sealedFor").toString() != user)
        throw signalProtocolError(-1001, "invalid message");
    // Reading a message is enough to reply without a bundle. The first reply is still type 3,
    // because preKeySent is not touched here.
    sessions.insert(peer);
    co_return sealed.value("payload").toObject().toVariantMap();
}

QCoro::Task<void> FakeSignalSessions::resetPeerSession(QString peer)
{
    resets.append(peer);
    sessions.remove(peer);
    preKeySent.remove(peer);
    co_return;
}

}  // namespace quelto::test
