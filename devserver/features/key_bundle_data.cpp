// Keeps the published key bundles, and which pre-keys were handed out, in the data file: after a
// restart a peer still finds the bundle, and no pre-key is handed out twice. The bundle feature
// itself knows nothing of the file; once a file is open its handlers are wrapped so that every
// change to a user's keys is written through.
#include "core/store.h"
#include "features/accounts.h"
#include "features/e2ee.h"
#include "features/messages.h"

#include <QJsonArray>

namespace devserver {
namespace {

const QString kBundleRecord = QStringLiteral("bundle");

QJsonArray idsOf(const QSet<qint64> &ids)
{
    QJsonArray out;
    for (const qint64 id : ids)
        out.append(id);
    return out;
}

QSet<qint64> idsFrom(const QJsonValue &value)
{
    QSet<qint64> out;
    for (const QJsonValue &id : value.toArray())
        if (id.isDouble() && id.toInteger() > 0)
            out.insert(id.toInteger());
    return out;
}

QJsonArray entriesOf(const QList<QJsonObject> &entries)
{
    QJsonArray out;
    for (const QJsonObject &entry : entries)
        out.append(entry);
    return out;
}

QList<QJsonObject> entriesFrom(const QJsonValue &value)
{
    QList<QJsonObject> out;
    for (const QJsonValue &entry : value.toArray())
        if (entry.isObject())
            out.append(entry.toObject());
    return out;
}

void saveKeys(Server &server, const QString &user)
{
    if (user.isEmpty())
        return;
    const QString key = user.toLower();
    auto &state = server.state<KeyBundles>();
    QJsonObject record{{QStringLiteral("handedOutPreKeys"), idsOf(state.handedOutPreKeys.value(key))},
                       {QStringLiteral("handedOutKyberPreKeys"), idsOf(state.handedOutKyberPreKeys.value(key))}};
    if (const auto found = state.byUser.constFind(key); found != state.byUser.constEnd()) {
        record.insert(QStringLiteral("base"), found->base);
        record.insert(QStringLiteral("preKeys"), entriesOf(found->preKeys));
        record.insert(QStringLiteral("kyberPreKeys"), entriesOf(found->kyberPreKeys));
        if (!found->lastResortKyberPreKey.isEmpty())
            record.insert(QStringLiteral("lastResortKyberPreKey"), found->lastResortKyberPreKey);
    }
    server.data().put(kBundleRecord, key, record);
}

void loadKeys(Server &server)
{
    auto &state = server.state<KeyBundles>();
    for (const auto &[key, record] : server.data().load(kBundleRecord)) {
        state.handedOutPreKeys.insert(key, idsFrom(record.value(QStringLiteral("handedOutPreKeys"))));
        state.handedOutKyberPreKeys.insert(key, idsFrom(record.value(QStringLiteral("handedOutKyberPreKeys"))));
        const QJsonObject base = record.value(QStringLiteral("base")).toObject();
        if (base.isEmpty())
            continue;
        StoredBundle bundle;
        bundle.base = base;
        bundle.preKeys = entriesFrom(record.value(QStringLiteral("preKeys")));
        bundle.kyberPreKeys = entriesFrom(record.value(QStringLiteral("kyberPreKeys")));
        bundle.lastResortKyberPreKey = record.value(QStringLiteral("lastResortKyberPreKey")).toObject();
        state.byUser.insert(key, bundle);
    }

    // From now on, each change to a user's keys is written through: publishing and removing change
    // the sender's, a bundle request the asked user's stock.
    const auto keepAfter = [&server](const QString &type, auto whose) {
        FrameHandler inner = server.handler(type);
        if (!inner)
            return;
        server.on(type, [inner, whose](Server &s, Client &client, const QJsonObject &data) {
            inner(s, client, data);
            saveKeys(s, whose(s, client, data));
        });
    };
    const auto sender = [](Server &, Client &client, const QJsonObject &) { return client.user; };
    keepAfter(QStringLiteral("e2ee_publish_bundle"), sender);
    keepAfter(QStringLiteral("e2ee_remove_bundle"), sender);
    keepAfter(QStringLiteral("e2ee_get_bundle"), [](Server &s, Client &, const QJsonObject &data) {
        return accountName(s, data.value(QStringLiteral("username")).toString().trimmed());
    });
}

}  // namespace
}  // namespace devserver

DEVSERVER_FEATURE(key_bundle_data)
{
    server.onDataOpened(devserver::loadKeys);
}
