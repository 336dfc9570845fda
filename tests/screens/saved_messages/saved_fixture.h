/*
 * Sets up one user's saved messages for a test, from the store on disk to the screen state;
 * services are built from members declared above them, so their order has to stay.
 */
#pragma once

// The saved-messages store on a temporary folder and a fake host, with the screen's state on top.
#include "platform/box/box_store.h"
#include "screens/saved_messages/saved_messages_screen_state.h"
#include "services/media/media_cache_service.h"
#include "services/saved/saved_messages_service.h"
#include "support/fake_screen_host.h"
#include "support/socket_service_harness.h"

#include <QStringList>

namespace quelto::test {

struct SavedFixture {
    explicit SavedFixture(const QString &owner = QStringLiteral("anna")) : state(owner, saved, host) {}

    // Keeps the order of items(); an item without a text adds an empty string, so the counts
    // match.
    QStringList texts() const
    {
        QStringList list;
        for (const QVariantMap &item : state.items())
            list.append(item.value("text").toString());
        return list;
    }

    SocketServiceHarness harness;
    box::BoxStore boxes{harness.folder.filePath(QStringLiteral("boxes"))};
    MediaCacheService mediaCache{*harness.mediaTransfer, *harness.knownFolders, harness.clock};
    SavedMessagesService saved{boxes, mediaCache, *harness.knownFolders, harness.clock};
    FakeScreenHost host;
    SavedMessagesScreenState state;
};


}  // namespace quelto::test
