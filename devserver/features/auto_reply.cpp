// The auto-reply agent's settings, as a stand-in: each user keeps settings per peer
// ("get_auto_reply_settings", "set_auto_reply_settings", both answered "auto_reply_settings"),
// can clear the agent's memory of a dialog ("clear_auto_reply_history"), and, in mode "suggest",
// gets "auto_reply_suggestion" whenever that peer's plain message is relayed to them. The agent
// itself (answering, goals) is not imitated. The owner is always the connection's signed-in user.
// The settings are kept in the data file when there is one.
#include "features/accounts.h"
#include "features/messages.h"

#include "core/store.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>

#include <initializer_list>
#include <optional>
#include <variant>

namespace devserver {
namespace {

constexpr int kMaxPeerLength = 64;

const QString kPeer = QStringLiteral("peer");
const QString kReason = QStringLiteral("reason");

const QString kSettingsRecord = QStringLiteral("auto_reply");

const QString kStandInSuggestion = QStringLiteral("Спасибо, получил. Отвечу чуть позже.");

struct AutoReplySettings {
    bool enabled = false;
    QString mode = QStringLiteral("auto");
    int idleSeconds = 60;
    int delaySeconds = 5;
    QString goal;
    QString prompt;
    QString context;
    QString boundaries;
};

// By lower-cased owner, then by lower-cased peer.
struct AutoReplyStates {
    QHash<QString, QHash<QString, AutoReplySettings>> byOwner;
};

// Peers one user may keep settings for (each a few KB at most); one more is refused.
constexpr int kMaxPeersPerUser = 1000;

// The texts and their limits, as the settings sheet bounds them.
struct TextField {
    const char *key;
    int maxLength;
    QString AutoReplySettings::*field;
};
const TextField kTextFields[] = {
    {"goal", 500, &AutoReplySettings::goal},
    {"prompt", 600, &AutoReplySettings::prompt},
    {"context", 800, &AutoReplySettings::context},
    {"boundaries", 500, &AutoReplySettings::boundaries},
};

// The peer named by the frame, trimmed; empty (after answering "auto_reply_error") when unusable.
QString peerOf(Server &server, Client &client, const QJsonObject &data)
{
    if (!requireSignedIn(server, client))
        return {};
    const QString peer = data.value(kPeer).toString().trimmed();
    if (peer.isEmpty() || peer.size() > kMaxPeerLength) {
        server.send(client, QStringLiteral("auto_reply_error"), {{kPeer, QString()}, {kReason, QStringLiteral("Некорректный собеседник")}});
        return {};
    }
    return peer;
}

QJsonObject settingsFrame(const QString &peer, const AutoReplySettings &settings)
{
    QJsonObject frame{{kPeer, peer},
                      {QStringLiteral("enabled"), settings.enabled},
                      {QStringLiteral("mode"), settings.mode},
                      {QStringLiteral("idleSeconds"), settings.idleSeconds},
                      {QStringLiteral("delaySeconds"), settings.delaySeconds}};
    for (const TextField &text : kTextFields)
        frame.insert(QLatin1String(text.key), settings.*text.field);
    return frame;
}

// An integer among `allowed`, or nullopt.
std::optional<int> choice(const QJsonValue &value, std::initializer_list<int> allowed)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    for (int candidate : allowed)
        if (number == candidate)
            return candidate;
    return std::nullopt;
}

// The settings the frame asks for, or the reason they are refused.
std::variant<AutoReplySettings, QString> parseSettings(const QJsonObject &data)
{
    AutoReplySettings settings;
    const QJsonValue enabled = data.value(QStringLiteral("enabled"));
    if (!enabled.isBool())
        return QStringLiteral("Некорректный переключатель");
    settings.enabled = enabled.toBool();
    settings.mode = data.value(QStringLiteral("mode")).toString().trimmed();
    static const QStringList modes{QStringLiteral("auto"), QStringLiteral("suggest"), QStringLiteral("idle"),
                                   QStringLiteral("until_goal")};
    if (!modes.contains(settings.mode))
        return QStringLiteral("Неизвестный режим");
    const auto idle = choice(data.value(QStringLiteral("idleSeconds")), {30, 60, 120, 300});
    const auto delay = choice(data.value(QStringLiteral("delaySeconds")), {3, 5, 10});
    if (!idle || !delay)
        return QStringLiteral("Некорректный интервал");
    settings.idleSeconds = *idle;
    settings.delaySeconds = *delay;
    for (const TextField &text : kTextFields) {
        const QJsonValue value = data.value(QLatin1String(text.key));
        if (!value.isString() && !value.isUndefined())
            return QStringLiteral("Некорректный текст");
        const QString trimmed = value.toString().trimmed();
        if (trimmed.size() > text.maxLength)
            return QStringLiteral("Слишком длинный текст");
        settings.*text.field = trimmed;
    }
    return settings;
}

void handleGet(Server &server, Client &client, const QJsonObject &data)
{
    const QString peer = peerOf(server, client, data);
    if (peer.isEmpty())
        return;
    const AutoReplySettings settings =
        server.state<AutoReplyStates>().byOwner.value(client.user.toLower()).value(peer.toLower());
    server.send(client, QStringLiteral("auto_reply_settings"), settingsFrame(peer, settings));
}

void handleSet(Server &server, Client &client, const QJsonObject &data)
{
    const QString peer = peerOf(server, client, data);
    if (peer.isEmpty())
        return;
    const auto parsed = parseSettings(data);
    if (const QString *reason = std::get_if<QString>(&parsed)) {
        server.send(client, QStringLiteral("auto_reply_error"), {{kPeer, peer}, {kReason, *reason}});
        return;
    }
    const AutoReplySettings &settings = std::get<AutoReplySettings>(parsed);
    auto &owned = server.state<AutoReplyStates>().byOwner[client.user.toLower()];
    if (!owned.contains(peer.toLower()) && owned.size() >= kMaxPeersPerUser) {
        server.send(client, QStringLiteral("auto_reply_error"),
                    {{kPeer, peer}, {kReason, QStringLiteral("Слишком много собеседников с настройками")}});
        return;
    }
    owned.insert(peer.toLower(), settings);
    QJsonObject kept = settingsFrame(peer, settings);
    kept.insert(QStringLiteral("owner"), client.user);
    server.data().put(kSettingsRecord, client.user.toLower() + QLatin1Char('\n') + peer.toLower(), kept);
    QJsonObject reply = settingsFrame(peer, settings);
    reply.insert(QStringLiteral("saved"), true);
    server.send(client, QStringLiteral("auto_reply_settings"), reply);
}

void handleClearHistory(Server &server, Client &client, const QJsonObject &data)
{
    const QString peer = peerOf(server, client, data);
    if (!peer.isEmpty())
        server.send(client, QStringLiteral("auto_reply_history_cleared"), {{kPeer, peer}});
}

// Settings read back are checked as a client's would be; unusable ones are left out.
void loadSettings(Server &server)
{
    auto &states = server.state<AutoReplyStates>();
    for (const auto &[key, record] : server.data().load(kSettingsRecord)) {
        const QString owner = record.value(QStringLiteral("owner")).toString();
        const QString peer = record.value(kPeer).toString();
        const auto parsed = parseSettings(record);
        if (owner.isEmpty() || peer.isEmpty() || !std::holds_alternative<AutoReplySettings>(parsed))
            continue;
        states.byOwner[owner.toLower()].insert(peer.toLower(), std::get<AutoReplySettings>(parsed));
    }
}

// A plain message from `from` to `to`: the recipient's agent in mode "suggest" offers an answer.
void suggestOnRelay(Server &server, const QJsonObject &record)
{
    const QString from = record.value(QStringLiteral("from")).toString();
    const QString to = record.value(QStringLiteral("to")).toString();
    const auto owned = server.state<AutoReplyStates>().byOwner.constFind(to.toLower());
    if (owned == server.state<AutoReplyStates>().byOwner.constEnd())
        return;
    const auto settings = owned->constFind(from.toLower());
    if (settings == owned->constEnd() || !settings->enabled || settings->mode != QLatin1String("suggest"))
        return;
    server.sendToUser(to, QStringLiteral("auto_reply_suggestion"), {{kPeer, from}, {QStringLiteral("text"), kStandInSuggestion}});
}

}  // namespace
}  // namespace devserver

DEVSERVER_FEATURE(auto_reply)
{
    server.onDataOpened(devserver::loadSettings);
    server.on(QStringLiteral("get_auto_reply_settings"), devserver::handleGet);
    server.on(QStringLiteral("set_auto_reply_settings"), devserver::handleSet);
    server.on(QStringLiteral("clear_auto_reply_history"), devserver::handleClearHistory);
    server.state<devserver::MessageRelay>().plainRelayed.push_back(devserver::suggestOnRelay);
}
