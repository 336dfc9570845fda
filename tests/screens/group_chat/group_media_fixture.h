#pragma once

#include "group_chat_fixture.h"

#include "core/server.h"
#include "features/media_store.h"
#include "platform/box/box_store.h"
#include "services/media/media_cache_service.h"
#include "services/media/velmora_download_service.h"
#include "services/saved/saved_messages_service.h"
#include "support/devserver_fixture.h"
#include "support/fake_media.h"

#include <QDir>
#include <QFile>

namespace quelto::test {

// A group page whose media go to a stand-in media server for "alice": uploads and downloads are
// real HTTP on 127.0.0.1; the recorder and the players are fakes; saved messages and downloads
// land in the harness' folders.
class GroupMediaFixture : public GroupChatFixture {
public:
    void SetUp() override
    {
        GroupChatFixture::SetUp();
        const QString token = dev.server().state<devserver::MediaTokens>().issue(kMe);
        harness.mediaTransfer->configure(dev.server().mediaPort(), token, dev.url());
        boxes = std::make_unique<box::BoxStore>(harness.folder.filePath(QStringLiteral("boxes")));
        saved = std::make_unique<SavedMessagesService>(*boxes, mediaCache, *harness.knownFolders, harness.clock);
        recorders.prepare = [this](FakeVoiceRecorder &r) {
            if (prepareRecorder)
                prepareRecorder(r);
        };
    }

    GroupChatEnvironment environment()
    {
        GroupChatEnvironment env = GroupChatFixture::environment();
        env.mediaTransfer = harness.mediaTransfer.get();
        env.mediaCache = &mediaCache;
        env.downloads = &downloads;
        env.saved = saved.get();
        env.folders = harness.knownFolders.get();
        env.chatUsers = [this](const QString &) { return storedPeers; };
        env.voiceRecorders = recorders.factory();
        env.audioPlayers = [this] {
            auto player = std::make_unique<FakeAudioPlayer>();
            audioPlayer = player.get();
            return player;
        };
        if (videoPlayers)
            env.videoPlayers = videoPlayers;
        return env;
    }

    GroupChatScreenState &openMedia(const QList<QVariantMap> &messages = {})
    {
        rows.reset();
        state = std::make_unique<GroupChatScreenState>(groupRecord(), environment(), host, shortGroupTimings());
        rows = std::make_unique<StateMessageRows<GroupChatScreenState>>(*state, listModel, MessageRowSource::Order::oldestFirst,
                                                                         &group::messageIdOf);
        viewport = std::make_unique<FakeGroupViewport>(*state);
        state->setViewport(viewport.get());
        state->open();
        frame("group_messages", page(messages));
        return *state;
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(harness.folder.path()).filePath(QStringLiteral("picked/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    // Bytes put on the media server as an upload of `owner`; returns the media id. The tests show
    // it in a message they hand the chat themselves, so this user may fetch it as if that message
    // had been relayed to them.
    QString putOnServer(const QByteArray &bytes, const QString &fileName, const QString &owner = kMe)
    {
        const QString id = QStringLiteral("srv%1").arg(++m_serverIds);
        devserver::StoredMedia media{bytes, fileName, {}, {}, owner};
        media.readers.insert(kMe.toLower());
        dev.server().state<devserver::MediaStore>().byId.insert(id, media);
        return id;
    }
    int uploads() { return dev.server().state<devserver::MediaStore>().uploadsReceived; }
    QStringList temporaryFiles() const
    {
        return QDir(harness.knownFolders->temporary()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    InProcessDevServer dev;
    MediaCacheService mediaCache{*harness.mediaTransfer, *harness.knownFolders, harness.clock};
    VelmoraDownloadService downloads{*harness.knownFolders, harness.clock};
    std::unique_ptr<box::BoxStore> boxes;
    std::unique_ptr<SavedMessagesService> saved;
    QStringList storedPeers;
    FakeVoiceRecorders recorders;
    std::function<void(FakeVoiceRecorder &)> prepareRecorder;
    FakeAudioPlayer *audioPlayer = nullptr;
    VideoPlayerFactory videoPlayers;  // unset: the environment's own

private:
    int m_serverIds = 0;
};

}  // namespace quelto::test
