/*
 * Runs a group call page's state over fakes, so a test can feed it server frames and scripted
 * answers and read back what it asked for. The constructor seeds the session and the call; a test
 * then adjusts the public fields and calls open(), which builds the state from environment(). The
 * environment's callbacks capture the page itself, so mediaReady, uploadError and avatars can
 * still change after opening, and the page must stay in place while the state lives. Requests for
 * uploads, private calls and group pages end up in the recording lists.
 */
#pragma once

#include "screens/group_call/group_call_screen_state.h"
#include "support/fake_group_call_engine.h"
#include "support/fake_media.h"
#include "support/fake_screen_host.h"
#include "support/fake_screen_wake_lock.h"
#include "support/socket_service_harness.h"

#include <QJsonObject>
#include <QLabel>
#include <QWidget>

namespace quelto::test {

// The group call page's environment on fakes: the harness' socket service signed in as alice, the
// fake engine in an active call alice started with bob and the viewer vic, a fake host, uploads
// and recorders that record, and page factories that note what they were asked for.
struct Upload {
    QString fileName;
    qint64 maxBytes;
    QString messageType, mimeType, path;
};

class GroupCallPage {
public:
    GroupCallPage()
    {
        harness.signIn("alice");
        // Removes the sign-in traffic so that server() reports what the page sends.
        harness.channel()->sent.clear();
        engine.setCall(groupCallMap({callMember("alice", "host"), callMember("bob"), callMember("vic", "viewer")}));
        engine.startedByMe();
        engine.currentPhase = GroupCallPhase::active;
    }

    GroupCallScreenEnvironment environment() { return environment(engine); }
    // The same services over another engine (the adapter over the real one).
    GroupCallScreenEnvironment environment(GroupCallEngine &over)
    {
        return GroupCallScreenEnvironment{
            .socket = harness.service(),
            .engine = over,
            .wakeLock = wakeLock,
            .clock = harness.clock,
            .mediaReady = [this] { return mediaReady; },
            .upload = [this](QString fileName, qint64 maxBytes, QString messageType, QString mimeType,
                             QString path) -> QCoro::Task<VelmoraMediaUpload> {
                // Recorded before the error check, so a failing upload still shows which file and
                // limit were asked for.
                uploads.append({fileName, maxBytes, messageType, mimeType, path});
                if (!uploadError.isEmpty())
                    throw std::runtime_error(uploadError.toStdString());
                // The id "media-1" and the 1234 are fixed whatever the file, so tests can expect
                // them without a real file on disk.
                co_return VelmoraMediaUpload{"media-1", fileName, 1234, mimeType, std::nullopt};
            },
            .recorders = recorders.factory(),
            .storedAvatar = [this](const QString &user) {
                // A missing user gives nullopt, while a user stored with an empty value still
                // gives a value.
                return avatars.contains(user) ? std::optional(avatars.value(user)) : std::nullopt;
            },
            .startPrivateCall = [this](QString peer, bool video) -> QCoro::Task<void> {
                privateCalls.append(peer + (video ? ":video" : ":audio"));
                co_return;
            },
            .groupChatPage = [this](const QVariantMap &group) {
                groupPages.append(group);
                return new QWidget;
            },
            .privateChatPage = [](const QString &peer) { return new QLabel(peer); },
            .temporaryFolder = [this] { return harness.folder.path(); },
        };
    }

    GroupCallScreenState &open()
    {
        // Opening again destroys the previous state, so a reference returned by an earlier open()
        // is no longer valid.
        state = std::make_unique<GroupCallScreenState>(environment(), host);
        state->hasPageBeneath = [this] { return pageBeneath; };
        return *state;
    }

    FakeSocketChannel &server() { return *harness.channel(); }
    QVariantMap sentData(const QString &type) { return server().lastSent(type).toVariantMap(); }
    QString dialogText(int index = -1)
    {
        // A negative index means the latest dialog. The body is built under a local parent and its
        // text copied out before the parent goes.
        const DialogRequest &dialog = index < 0 ? host.dialogs.last() : host.dialogs.at(index);
        QWidget parent;
        QWidget *body = dialog.build(&parent, [](const QVariant &) {});
        return body->findChild<QLabel *>("choiceText")->text();
    }
    void chat(const QVariantMap &data) { server().receiveFrame("group_message", data); }

    SocketServiceHarness harness;
    FakeGroupCallEngine engine;
    FakeScreenHost host;
    FakeScreenWakeLock wakeLock;
    FakeVoiceRecorders recorders;
    QHash<QString, QString> avatars;
    QList<Upload> uploads;
    QString uploadError;
    bool mediaReady = true;
    bool pageBeneath = true;
    QStringList privateCalls;
    QList<QVariantMap> groupPages;
    // Declared last so that it is destroyed first, while the services it uses still exist.
    std::unique_ptr<GroupCallScreenState> state;
};

}  // namespace quelto::test
