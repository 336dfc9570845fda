#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "screens/conversation/inline_video_state.h"
#include "ui/requests.h"

namespace quelto {

class ScreenHost;

// The sources of a picture or video message: its local file, else its embedded bytes, and its
// server address.
struct MediaSources {
    std::optional<QString> localPath;
    QByteArray bytes;
    std::optional<QString> remoteUrl;
    bool hasAny() const { return localPath || !bytes.isEmpty() || remoteUrl; }
};

// A picture as its bubble can show it now.
struct MediaPicture {
    enum class Status { ready, loading, failed, unavailable } status = Status::unavailable;
    QString path;      // a local file, when there is one
    QByteArray bytes;  // else the embedded bytes
};

// The widgets of the full-screen media pages, built on the widget side (the state builds none).
struct MediaPages {
    std::function<PageRequest(QVariantMap record, std::function<void()> onDownload)> imageViewer;
    std::function<PageRequest(std::shared_ptr<VideoSession> session, QString title, std::function<void()> onDownload)>
        videoPage;
};

// What a media view has to tell the user; the conversation words it.
enum class MediaNotice {
    pictureFetchFailed,  // with the error's text
    pictureDamaged,
};

// Where the two conversations show their media differently.
struct MediaViewPolicy {
    enum class PictureView {
        page,    // a page of its own over the conversation, with the picture fetched into the cache
        dialog,  // a dialog over the page, with the picture's bytes
    };

    // The inline players are kept under this + the message's id.
    QString videoKeyPrefix;
    InlineVideoPolicy video;
    PictureView pictureView = PictureView::page;
    // The names of the full-screen pages.
    QString picturePageName;
    QString videoPageName;
    // A video message without an id gets no player.
    bool videosNeedId = false;
    std::function<QString(const QVariantMap &)> messageId;
    // Whether a listed message is a picture (which prefetchPictures fetches).
    std::function<bool(const QVariantMap &)> isPicture;
    std::function<QString(const QVariantMap &)> videoTitle;
    std::function<QString(const QVariantMap &)> videoSizeLabel;
};

// What the conversation lends its media views.
struct MediaViewHooks {
    std::function<const QList<QVariantMap> &()> messages;
    std::function<bool()> isShown;
    std::function<bool()> isDisposed;
    std::function<void(const QVariantMap &record)> saveAttachment;
    std::function<void(MediaNotice notice, const QString &error)> notify;
    // A prefetched picture arrived in the cache (the record as cached).
    std::function<void(const QString &messageId, const QVariantMap &cached)> pictureCached;
};

// The pictures and videos of one conversation's bubbles, without widgets: the sources of a
// picture or video, pictures fetched through the media cache (encrypted ones decrypted by it),
// the inline players kept while their message is listed and released after, and opening the
// full-screen picture and video.
class MediaViewController : public QObject {
    Q_OBJECT
public:
    MediaViewController(ScreenHost &host, MediaViewPolicy policy, InlineVideoState::Services services,
                        MediaViewHooks hooks, QObject *parent = nullptr);
    ~MediaViewController() override;

    const MediaViewPolicy &policy() const { return m_policy; }

    MediaSources sources(const QVariantMap &record) const;
    // Whether the picture has a source at all: a local file, embedded bytes or the media address.
    bool hasPictureSource(const QVariantMap &record) const;

    // The picture of an image message; one without a local copy or bytes is fetched (and
    // decrypted when encrypted) through the media cache, loading until then, never read from its
    // address.
    MediaPicture picture(const QVariantMap &record);
    // Fetches the pictures of these messages into the media cache, each once; hooks.pictureCached
    // takes each fetched record while the page is shown.
    void prefetchPictures(const QList<QVariantMap> &messages);

    // The inline player of a video message, kept while the message is listed (made on first use,
    // prepared on the next turn of the event loop); null once the conversation is closed.
    InlineVideoState *inlineVideo(const QVariantMap &record);
    // Releases the inline players of messages no longer listed.
    void pruneInlineVideos();
    // Releases every inline player (closing the conversation).
    void releaseInlineVideos();

    void setPages(MediaPages pages) { m_pages = std::move(pages); }
    QCoro::Task<void> openPicture(QVariantMap record);
    // The prepared video of a listed message on its full-screen page.
    QCoro::Task<void> openVideoFullScreen(QString messageId);

Q_SIGNALS:
    // A picture or video changed how it looks (repaint only).
    void repaintRequested();
    // A message's media body took another size: lay its row out again.
    void resized(const QString &messageId);

private:
    QCoro::Task<void> _fetchPicture(QString key, QVariantMap record);
    QCoro::Task<void> _openPicturePage(QVariantMap record);
    QCoro::Task<void> _openPictureDialog(QVariantMap record);

    ScreenHost &m_host;
    MediaViewPolicy m_policy;
    InlineVideoState::Services m_services;
    MediaViewHooks m_hooks;
    MediaPages m_pages;
    // Pictures fetched into the cache for picture(), by message id: the cached record, or none
    // while loading; failures are remembered apart.
    QHash<QString, std::optional<QVariantMap>> m_fetchedPictures;
    QSet<QString> m_failedPictures;
    // Pictures prefetchPictures started, by message id.
    QSet<QString> m_fetchingPictures;
    QHash<QString, InlineVideoState *> m_inlineVideos;  // owned
};

}  // namespace quelto
