#pragma once

#include "base/values.h"
#include "platform/preferences_store.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/chat/private_chat_rows.h"
#include "screens/conversation/message_list_model.h"
#include "services/language/app_language.h"
#include "services/trust/velmora_trust_service.h"
#include "platform/box/box_store.h"
#include "services/media/media_cache_service.h"
#include "services/saved/saved_messages_service.h"
#include "services/media/velmora_download_service.h"
#include "core/server.h"
#include "support/devserver_fixture.h"
#include "support/fake_chat_store.h"
#include "support/fake_media.h"
#include "support/fake_safety_numbers.h"
#include "support/fake_screen_host.h"
#include "support/socket_service_harness.h"
#include "support/voice_note_test_access.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QJsonObject>

#include <memory>

namespace quelto {

// Reaches into the chat's fields where a test sets up what a long exchange would.
class ChatScreenStateTestAccess {
public:
    // The chat's encryption flag as the connection service would have it, without a key exchange.
    static void setActive(ChatScreenState &state, bool active) { state.m_security.m_chatE2eeActive = active; }
    // The recording counter, at a value its 250 ms steps never reach.
    static void setRecordingDuration(ChatScreenState &state, std::chrono::milliseconds duration)
    {
        VoiceNoteControllerTestAccess::setRecordingDuration(state.voice(), duration);
    }
};

}  // namespace quelto

namespace quelto::test {

// Short intervals for the chat's timers.
inline ChatScreenTimings shortChatTimings()
{
    using namespace std::chrono_literals;
    ChatScreenTimings timings;
    timings.typingIdle = 60ms;
    timings.contactTypingExpiry = 80ms;
    timings.highlight = 60ms;
    timings.chatGptTimeout = 150ms;
    timings.assistantTimeout = 150ms;
    timings.jumpWait = 1ms;
    timings.menuAction = 40ms;
    timings.menuAssistantAction = 120ms;
    timings.reactionPickerAction = 30ms;
    return timings;
}

// One private chat of "alice" with "bob" over a SocketService on a fake transport, an in-memory
// store, the real trust service and text table, and a fake host. The state is made by open().
// A message list model follows the state's row signals as the screen's does, under Qt's model
// tester; after every frame and at the end of each test it must hold what the state holds, so a
// change of the state's list that is not reported fails the test that makes it.
class ChatFixture : public ::testing::Test {
protected:
    static inline const QString kMe = QStringLiteral("alice");
    static inline const QString kPeer = QStringLiteral("bob");

    void SetUp() override
    {
        ChatScreenState::drafts().clear();
        boxes = std::make_unique<box::BoxStore>(harness.folder.filePath(QStringLiteral("boxes")));
        saved = std::make_unique<SavedMessagesService>(*boxes, mediaCache, *harness.knownFolders, harness.clock);
        trust = std::make_unique<VelmoraTrustService>(*harness.preferences, harness.service());
        QString error;
        language = std::make_unique<AppLanguageService>(
            *harness.preferences, TextTable::fromFile(TextTable::kResourcePath, &error), [] { return QStringLiteral("ru"); });
    }
    void TearDown() override
    {
        if (state)
            expectListFollowsState();
        rows.reset();
        state.reset();
    }

    bool signIn() { return harness.signIn(kMe); }

    ChatEnvironment environment()
    {
        return ChatEnvironment{.socket = harness.service(),
                               .store = storeInUse ? *storeInUse : store,
                               .trust = *trust,
                               .language = *language,
                               .callLog = callLog,
                               .clock = harness.clock,
                               .calls = calls,
                               .pulses = pulses,
                               .saved = saved.get(),
                               .mediaTransfer = harness.mediaTransfer.get(),
                               .mediaCache = &mediaCache,
                               .safetyNumbers = &safetyNumbers,
                               .downloads = &downloads,
                               .folders = harness.knownFolders.get(),
                               .voiceRecorders = recorders.factory(),
                               .audioPlayers = [this] {
                                   auto player = std::make_unique<FakeAudioPlayer>();
                                   audioPlayer = player.get();
                                   return std::unique_ptr<AudioPlayer>(std::move(player));
                               },
                               .videoPlayers = [this] {
                                   auto player = std::make_unique<FakeVideoPlayer>();
                                   player->destroyed = &videoPlayersDestroyed;
                                   if (prepareVideoPlayer)
                                       prepareVideoPlayer(*player);
                                   videoPlayers.append(player.get());
                                   return std::unique_ptr<VideoPlayer>(std::move(player));
                               },
                               .translation = translation};
    }

    ChatScreenState &open(const QString &peer = kPeer)
    {
        rows.reset();
        state = std::make_unique<ChatScreenState>(peer, environment(), host, timings);
        rows = std::make_unique<PrivateChatRows>(*state, listModel);
        state->open();
        // The list as opened, before the test goes on.
        waitUntil([this] { return !listModel.hasPendingChanges(); });
        return *state;
    }

    // A frame handed to the chat as the connection service would.
    void frame(const QString &type, const QVariantMap &data)
    {
        QJsonObject object{{QStringLiteral("type"), type}, {QStringLiteral("data"), mapToJson(data)}};
        state->handleMessage(FrameEnvelope(object));
        // The turn of the event loop that handled it ends: what frames change is drawn then.
        QCoreApplication::sendPostedEvents();
        expectListFollowsState();
    }

    void expectListFollowsState() const
    {
        // The model takes what the state changed in one turn of the event loop in the next one.
        waitUntil([this] { return !listModel.hasPendingChanges(); });
        EXPECT_EQ(listModel.messages(), state->messages()) << "the list model missed a change of the state's messages";
    }

    // What went out on the fake connection.
    int sentCount(const QString &type) const { return harness.channel() ? harness.channel()->sentCount(type) : 0; }
    QJsonObject lastSent(const QString &type) const
    {
        return harness.channel() ? harness.channel()->lastSent(type) : QJsonObject();
    }
    void clearSent()
    {
        if (harness.channel())
            harness.channel()->sent.clear();
    }

    QList<QVariantMap> storedConversation() const { return store.stored(kMe, kPeer); }
    QVariantMap shown(const QString &id) const
    {
        const int index = state->indexOfMessage(id);
        return index < 0 ? QVariantMap() : state->messages().at(index);
    }

public:
    static QVariantMap message(const QString &id, const QString &from, const QString &to, const QString &text,
                               const QString &time = QStringLiteral("2026-12-01T10:00:00.000"))
    {
        return QVariantMap{{QStringLiteral("id"), id},
                           {QStringLiteral("from"), from},
                           {QStringLiteral("to"), to},
                           {QStringLiteral("text"), text},
                           {QStringLiteral("time"), time}};
    }

protected:

    SocketServiceHarness harness;
    InMemoryChatStore store;
    // The chat's timers as open() makes it.
    ChatScreenTimings timings = shortChatTimings();
    // Another store for the chat instead (the device's local store), when set.
    ChatStore *storeInUse = nullptr;
    FakeChatCallLog callLog;
    FakeScreenHost host;
    CallService *calls = nullptr;
    PulseService *pulses = nullptr;
    MediaCacheService mediaCache{*harness.mediaTransfer, *harness.knownFolders, harness.clock};
    VelmoraDownloadService downloads{*harness.knownFolders, harness.clock};
    // The recorders, the voice player and the video players the chat made (fakes).
    FakeVoiceRecorders recorders;
    FakeAudioPlayer *audioPlayer = nullptr;
    QList<FakeVideoPlayer *> videoPlayers;
    int videoPlayersDestroyed = 0;
    std::function<void(FakeVideoPlayer &)> prepareVideoPlayer;
    std::unique_ptr<box::BoxStore> boxes;
    std::unique_ptr<SavedMessagesService> saved;
    FakeSafetyNumbers safetyNumbers;
    // Unset: the process-wide client (tests that translate point one at a stand-in endpoint).
    TranslationClient *translation = nullptr;
    std::unique_ptr<VelmoraTrustService> trust;
    std::unique_ptr<AppLanguageService> language;
    MessageListModel listModel;
    QAbstractItemModelTester listTester{&listModel, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::unique_ptr<ChatScreenState> state;
    std::unique_ptr<PrivateChatRows> rows;
};

// The same with "alice" signed in before each test.
class SignedInChatFixture : public ChatFixture {
protected:
    void SetUp() override
    {
        ChatFixture::SetUp();
        ASSERT_TRUE(signIn());
    }

    // Opens the chat over this stored conversation.
    ChatScreenState &openWith(const QList<QVariantMap> &stored)
    {
        store.conversations.insert(InMemoryChatStore::pairKey(kMe, kPeer), stored);
        return open();
    }
};

// Signed in, with the stand-in server's media endpoint to upload to and download from.
class MediaServerChatFixture : public SignedInChatFixture {
protected:
    void SetUp() override
    {
        SignedInChatFixture::SetUp();
        const QString token = dev.server().state<devserver::MediaTokens>().issue(kMe);
        harness.mediaTransfer->configure(dev.server().mediaPort(), token, dev.url());
        ASSERT_TRUE(harness.mediaTransfer->isReady());
    }

    InProcessDevServer dev;
};

}  // namespace quelto::test
