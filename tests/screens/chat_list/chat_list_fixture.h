#pragma once

// The conversation list on fakes: the sign-in fakes (preferences, the Russian text table, a fake
// connection for sign-out, a fake host), a signed-in connection service on a fake transport, the
// local store opened in a temporary folder and the trust flags in the preferences.
#include <QCoreApplication>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

#include "base/values.h"
#include "platform/known_folders.h"
#include "screens/chat_list/chat_list_screen_state.h"
#include "screens/settings/settings_screen.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/message_record.h"
#include "services/storage/storage_service.h"
#include "services/trust/velmora_trust_service.h"
#include "support/sign_in_fakes.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

namespace quelto::test {

struct ChatListFixture {
    ChatListFixture()
    {
        runTask(StorageService::init(StorageService::Setup{
            &folders, &signIn.preferences, [](QVariantMap message) -> QCoro::Task<QVariantMap> { co_return message; }}));
        if (!harness.signIn(QStringLiteral("alice")))
            throw std::runtime_error("sign-in failed");
    }
    ~ChatListFixture() { StorageService::resetForTests(); }

    // The environment the tests use: conversations open as recorded stand-ins, and encryption
    // invitations are answered with `inviteAnswerResult`.
    ChatListEnvironment environment()
    {
        ChatListEnvironment environment{signIn.environment(), harness.service(), trust, harness.notifications};
        environment.callInProgress = [this] { return callInProgress; };
        environment.pages.privateChat = [this](const QString &peer, bool asPage) {
            openedChats.append((asPage ? QStringLiteral("page:") : QStringLiteral("pane:")) + peer);
            return chatPage ? chatPage() : new QWidget;
        };
        if (groupsOpenable)
            environment.pages.groupChat = [this](const QVariantMap &group, bool asPage) {
                openedChats.append((asPage ? QStringLiteral("group-page:") : QStringLiteral("group-pane:"))
                                   + groupIdOf(group));
                return new QWidget;
            };
        environment.pages.settings = [this](const QString &user, std::function<void()> onLogout) {
            return new SettingsScreen(user, std::move(onLogout),
                                      SettingsEnvironment{harness.service(), *harness.e2eeSettings, signIn.language, folders});
        };
        environment.answerE2eeInvite = [this](QString peer, bool accepted) -> QCoro::Task<bool> {
            inviteAnswers.append({peer, accepted});
            co_return inviteAnswerResult;
        };
        return environment;
    }

    ChatListScreenState &create(ChatListScreenState::Timings timings = {})
    {
        state = std::make_unique<ChatListScreenState>(environment(), signIn.host, timings);
        state->start();
        return *state;
    }

    // A server frame as the handler receives it (through JSON, as from the wire).
    void frame(const QString &type, const QVariantMap &data = {})
    {
        ChatListScreenState *target = state ? state.get() : shownState;
        target->handleMessage(FrameEnvelope(QJsonObject{{QStringLiteral("type"), type},
                                                        {QStringLiteral("data"), mapToJson(data)}}));
        // The turn of the event loop that handled it ends: what frames change is applied then.
        QCoreApplication::sendPostedEvents();
    }
    // An incoming private message to alice.
    void incoming(const QString &from, const QString &text, const QString &id, const QVariantMap &extra = {})
    {
        QVariantMap data{{"from", from}, {"to", "alice"}, {"text", text}, {"id", id}};
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            data.insert(it.key(), it.value());
        frame(QStringLiteral("message"), data);
    }
    // Stores a conversation of alice with `peer` directly.
    static void store(const QString &peer, const QList<QVariantMap> &messages)
    {
        StorageService::saveMessages(QStringLiteral("alice"), peer, messages);
    }
    static QList<QVariantMap> stored(const QString &peer) { return StorageService::getMessages(QStringLiteral("alice"), peer); }
    static qint64 unread(const QString &peer) { return StorageService::getUnreadCount(QStringLiteral("alice"), peer); }
    // Types the client sent since the sign-in.
    QStringList sentTypes() const
    {
        QStringList types = harness.channel()->sentTypes();
        types.removeAll(QStringLiteral("login"));
        return types;
    }
    QJsonObject lastSent(const QString &type) const { return harness.channel()->lastSent(type); }
    int sentCount(const QString &type) const { return harness.channel()->sentCount(type); }
    void clearSent() { harness.channel()->sent.clear(); }

    SignInFixture signIn;
    FakeScreenHost &host = signIn.host;
    QTemporaryDir storeFolder;
    FixedKnownFolders folders{storeFolder.path()};
    SocketServiceHarness harness;
    VelmoraTrustService trust{signIn.preferences, harness.service()};
    std::unique_ptr<ChatListScreenState> state;
    // The state of a list shown in a window (widget tests), when `state` is not used.
    ChatListScreenState *shownState = nullptr;

    bool callInProgress = false;
    bool groupsOpenable = false;
    bool inviteAnswerResult = true;
    QStringList openedChats;
    // What an opened private chat shows (an empty widget when unset).
    std::function<QWidget *()> chatPage;
    QList<QPair<QString, bool>> inviteAnswers;
};

}  // namespace quelto::test
