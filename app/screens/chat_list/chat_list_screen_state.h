#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVariantMap>

#include <chrono>
#include <optional>

#include "base/once_per_turn.h"
#include "screens/auth/text_field_controller.h"
#include "screens/chat_list/chat_list_dialogs.h"
#include "screens/chat_list/chat_list_environment.h"
#include "screens/chat_list/online_names.h"
#include "services/language/app_language.h"
#include "services/connection/frame_envelope.h"

class QTimer;

namespace quelto {

class ScreenHost;

// One row of the list as the widgets draw it.
struct ChatListRow {
    enum class Kind { Private, Group, Saved };

    Kind kind = Kind::Private;
    QString key;       // the conversation key; empty for the saved-messages row
    QString title;
    QString subtitle;
    QString time;      // "HH:mm" of the last message, or empty
    qint64 unread = 0;
    bool pinned = false;
    bool selected = false;
    bool typing = false;
    bool online = false;
    bool trusted = false;
    bool openable = true;
    QVariantMap group;  // the group record of a group row
};

struct ChatListTimings {
    // A typing indicator goes out this long after the last "typing" frame of that peer.
    std::chrono::milliseconds typingExpiry{4'000};
    // A refresh lasts at least this long, so its indicator can be seen.
    std::chrono::milliseconds refreshHold{350};
    // Avatars are asked for only for rows on screen, a screenful at once and then one more at
    // most this often: a list of thousands of users costs the server a few requests a second.
    std::chrono::milliseconds avatarRequestInterval{200};
};

// The conversation list without its widgets: what it loads when it starts, every server frame it
// handles while it is shown (above all storing incoming private messages with their unread
// counters while no private chat takes them), the typing indicators, the dialogs for contact
// requests and encryption invitations, tapped notifications, refreshing and signing out; and the
// sections, filters, search, ordering and opening of conversations the widgets show.
//
// A conversation key is the peer's user name for a private conversation and "group::" + the
// group's id for a group. The state starts with start() and stops when it is destroyed; every step
// that waits checks afterwards that the screen is still shown before it touches anything.
class ChatListScreenState : public QObject {
    Q_OBJECT
public:
    using Timings = ChatListTimings;

    // The window is wide from this width on (logical pixels).
    static constexpr int kWideThreshold = 900;
    static constexpr int kMaxSearchedPeople = 20;
    static inline const QString kGroupPrefix = QStringLiteral("group::");
    // Texts that do not follow the interface language.
    struct Texts {
        static inline const QString requestTitle = QStringLiteral("Запрос связи");
        static inline const QString requestSuffix = QStringLiteral(" хочет связаться с вами");
        static inline const QString requestDecline = QStringLiteral("Отклонить");
        static inline const QString requestAccept = QStringLiteral("Принять");
    };
    // Names of the dialogs the state asks its host for.
    struct Dialogs {
        static inline const QString communicationRequest = QStringLiteral("communicationRequest");
        static inline const QString e2eeInvite = QStringLiteral("e2eeInvite");
        static inline const QString avatarPreview = QStringLiteral("avatarPreview");
        static inline const QString groupMaintenance = QStringLiteral("groupMaintenance");
    };
    // Route names of the pages it pushes.
    struct Routes {
        static inline const QString privateChat = QStringLiteral("chat");
        static inline const QString groupChat = QStringLiteral("groupChat");
        static inline const QString savedMessages = QStringLiteral("savedMessages");
        static inline const QString groupCreate = QStringLiteral("groupCreate");
    };

    ChatListScreenState(ChatListEnvironment environment, ScreenHost &host, Timings timings = {},
                        QObject *parent = nullptr);
    ~ChatListScreenState() override;

    // Registers the frame handler, asks for offline messages, contact requests and groups, listens
    // for tapped notifications, asks for a pending call on the next turn, loads the rows and asks
    // for the online users. Only the first call does anything.
    void start();

    // --- state ---
    const ChatKeys &conversationKeys() const { return _conversationKeys; }
    // The online users in the order they came online, as texts (the rows hold them as places).
    QStringList onlineUsers() const;
    const QStringList &registeredUsers() const { return _registeredUsers; }
    const QList<QVariantMap> &groups() const { return _groups; }
    bool isLoading() const { return _isLoading; }
    TextFieldController &searchController() { return _searchController; }
    int filter() const { return _filter; }
    int section() const { return _section; }
    bool savedSelected() const { return _savedSelected; }
    const std::optional<QVariantMap> &selectedGroup() const { return _selectedGroup; }
    const std::optional<QString> &selectedPeer() const { return _selectedPeer; }
    const QSet<QString> &typingUsers() const { return _typingUsers; }
    const QSet<QString> &trustedContacts() const { return _trustedContacts; }
    QString currentUser() const;
    const ChatListEnvironment &environment() const { return m_environment; }
    AppLanguageService &language() const { return m_environment.signIn.language; }

    // The width the widgets are laid out at; opening a conversation decides by it.
    void setLayoutWidth(int width) { m_layoutWidth = width; }
    int layoutWidth() const { return m_layoutWidth; }
    bool isWide() const { return m_layoutWidth >= kWideThreshold; }

    // --- loading and server events ---
    void handleMessage(const FrameEnvelope &frame);
    void loadChats(bool requestAvatars = false);
    void loadOnlineUsers();
    // Asks for the avatars of the users among `keys` from `from` on that are not stored, through
    // wantAvatar().
    void requestMissingAvatars(const ChatKeys &keys, qsizetype from = 0);
    // The avatar of `user` is shown and none is stored: it is asked for, once, in its turn (see
    // ChatListTimings::avatarRequestInterval; a refresh asks again).
    void wantAvatar(const QString &user);
    // How many avatar requests may go out at once (a screenful of rows).
    static constexpr int kAvatarBurst = 12;
    // Which of the users among `keys` from `from` on are trusted contacts.
    void loadTrustStates(const ChatKeys &keys, qsizetype from = 0);
    void setUserTyping(const QString &user, bool typing);
    // Adds contact requests to the one requests sheet, opening it when it is not open.
    void queueCommunicationRequests(const QList<chat_list_dialogs::ContactRequest> &requests);
    chat_list_dialogs::ContactRequestQueue &contactRequests() const { return *m_contactRequests; }
    // The encryption invitations waiting for an answer (one sheet lists them).
    chat_list_dialogs::ContactRequestQueue &e2eeInvites() const { return *m_e2eeInvites; }
    void handleNotificationPayload(const QString &payload);
    QCoro::Task<void> refreshChats();
    QCoro::Task<void> logout();
    // Ends the session as sign-out does and opens the sign-in page, showing `notice` there when
    // it is not empty.
    QCoro::Task<void> endSession(QString notice);
    bool isSigningOut() const { return m_signingOut; }
    // The text of `key` with every "{name}" replaced.
    QString uiText(const QString &key, const TextParams &params = {}) const;

    // --- sections, rows and navigation ---
    void selectSection(int index);
    void setFilter(int filter);
    void setSearchText(const QString &text);
    ChatKeys visibleChats() const;
    // Registered people without a row of their own whose names contain the search text, at most
    // `kMaxSearchedPeople` by name; none while the search is empty or only groups are shown.
    QStringList searchedPeople() const;
    QDateTime lastActivity(const QString &key) const;
    // The visible rows in order, the saved-messages row last when it is visible.
    QList<ChatListRow> rows() const;
    // The rows of these conversation keys (as visibleChats() gives them), made only for them.
    QList<ChatListRow> rowsOf(const QStringList &keys) const;
    ChatListRow savedRow() const;
    bool savedRowVisible() const;
    // The grey message under the rows when no conversation is visible; empty otherwise.
    QString emptyMessage() const;
    // Private conversations among the candidate rows (whatever the filter and search).
    int peopleCount() const;
    int pulseCount() const;

    // Online as the server last told, while its word still holds: from the connection's loss
    // until the next "users" list, presence is unknown and no one shows as online.
    bool isUserOnline(const QString &user) const { return _presenceKnown && _online.contains(user); }
    bool presenceKnown() const { return _presenceKnown; }
    qint64 getUnreadCount(const QString &peer) const;
    // The last stored message of the conversation that may be shown (none from a blocked peer).
    std::optional<QVariantMap> lastShownMessage(const QString &peer) const;
    QString getLastMessage(const QString &peer) const;
    QString getLastMessageTime(const QString &peer) const;
    // The decoded avatar of the user, or a null image when none is stored or it does not decode.
    QImage avatarImage(const QString &user);
    std::optional<QVariantMap> groupForKey(const QString &key) const;

    QCoro::Task<void> openChat(QString peer);
    void openGroup(const QVariantMap &group);
    bool canOpenGroups() const { return bool(m_environment.pages.groupChat); }
    QCoro::Task<void> openSaved();
    // Group creation: a countdown dialog until group chats open, then the creation page; the
    // group it returns goes first, and the groups are asked for again whatever it returns.
    QCoro::Task<void> openCreateGroup();
    QCoro::Task<void> showChatOptions(QString peer);
    QCoro::Task<void> deleteChat(QString peer);
    QCoro::Task<void> showAvatarPreview(QString user);

    // --- calls section ---
    // A call's time as "dd.MM · HH:mm" in `zone`; empty when it is not an ISO-8601 instant.
    static QString formatCallDate(const QString &time, const QTimeZone &zone = QTimeZone::systemTimeZone());
    // Starts a call unless the connection is down or a call is under way (a snack bar says which).
    void dial(const QString &peer, bool video);
    // The signed-in user's calls, newest first.
    QList<QVariantMap> callHistory() const;
    // The private conversations' peers, in code-unit order.
    QStringList callContacts() const;

    // --- pulses and commands ---
    PulseService *pulseService() const { return m_environment.pulses; }
    // Marks the pulses seen and shows them all; a tapped card opens that chat.
    QCoro::Task<void> showPulseRequests();
    // The narrow layout's command sheet: pulses, group creation, refreshing, settings.
    QCoro::Task<void> showCommandActions();

Q_SIGNALS:
    // Anything the widgets show changed.
    void changed();

private:
    bool _shown() const;
    void _rebuild() { Q_EMIT changed(); }
    // The whole online list of a "users" frame replaces the set (when it differs from it).
    void _applyOnlineList(const FrameEnvelope &frame);
    // Whether a conversation row passes the filter and the (lower-cased) search.
    // Whether the row of `key` is shown under the filter and the (lowered) search text; `buffer`
    // is reused from one key to the next.
    bool _passesFilter(QStringView key, const QString &query, QString &buffer) const;
    // The peers with a stored conversation, read once for a whole pass over the rows.
    QSet<QString> _storedPeers() const;
    // A message's time as a row shows it ("HH:mm"; empty when it reads as no time).
    static QString _shownTime(const QVariantMap &message);
    void _storeIncomingMessage(const QVariantMap &data);
    void _storeSentEcho(const QVariantMap &data);
    void _applyEdit(const QVariantMap &data);
    void _applyDeletion(const QVariantMap &data);
    void _setGroups(const QVariantList &groups);
    void _putGroupFirst(const QVariantMap &group);
    // Where each group id is first found in _groups (lists of thousands of groups are looked
    // up per row).
    void _indexGroups();
    void _clearSelection();
    QString _groupSearchText(const QString &key) const;

    ChatListEnvironment m_environment;
    ScreenHost &m_host;
    Timings m_timings;
    bool m_started = false;
    // The user was told that messages wait for room on the disk; told again only after they
    // were all written.
    bool m_toldUnsaved = false;
    // Tells the user of stored files kept aside and of messages that could not be written.
    void _watchStorage();
    void _showStorageNotice(const QString &text);
    // Encryption could not be prepared (a locked or refusing keyring): told once per failure,
    // again only after it was prepared in between.
    void _onEncryptionStatus(const QVariantMap &data);
    bool m_toldEncryption = false;
    bool m_signingOut = false;
    bool m_searching = false;
    int m_layoutWidth = 0;

    ChatKeys _conversationKeys;
    // Counts the changes of _conversationKeys.
    quint64 _keysGeneration = 0;
    // The rows that sort as undated and unpinned (online users without a stored conversation) in
    // their order, for the rows, stored conversations and pins it was made for.
    struct UndatedOrder {
        quint64 generation = ~quint64(0);
        QSet<QString> stored;
        QStringList pinned;
        ChatKeys keys;
    };
    mutable UndatedOrder _undatedOrder;
    // `storedNames` views the texts of `stored`.
    const ChatKeys &_undatedOnlineOrder(const QSet<QString> &stored, const QSet<QStringView> &storedNames,
                                        const QStringList &pinned) const;
    // The online users, in the order they came online.
    OnlineNames _online;
    // The text of the list the set was last made from, by its length and a hash with this
    // process's random seed (none once a presence change altered the set): the list itself may be
    // megabytes. Only the server could send a text that hashes alike, and it tells the list anyway.
    struct TextDigest {
        qsizetype size = 0;
        size_t hash = 0;
        static TextDigest of(const QByteArray &text) { return {text.size(), qHash(text, QHashSeed::globalSeed())}; }
        bool operator==(const TextDigest &) const = default;
    };
    std::optional<TextDigest> _lastOnlineDigest;
    void _setOnline(const QString &user, bool online);
    // Avatars asked for, those waiting for their turn, and how many may go out at once now
    // (kAvatarBurst, one more each avatarRequestInterval).
    QSet<QString> _avatarsAsked;
    QStringList _avatarQueue;
    int _avatarCredit = kAvatarBurst;
    QTimer *m_avatarTimer = nullptr;
    void _askAvatars();
    void _avatarTick();
    bool _presenceKnown = false;
    // Every registered name the server listed, asked for when a search starts: the search also
    // finds people who are offline and have never written, so that one can write to them.
    QStringList _registeredUsers;
    QList<QVariantMap> _groups;
    QHash<QString, qsizetype> _groupIndex;
    bool _isLoading = true;
    TextFieldController _searchController;
    int _filter = 0;
    int _section = 0;
    bool _savedSelected = false;
    std::optional<QVariantMap> _selectedGroup;
    std::optional<QString> _selectedPeer;
    QHash<QString, QImage> _avatarImages;
    QHash<QString, QString> _avatarSources;
    QSet<QString> _typingUsers;
    QSet<QString> _trustedContacts;
    QHash<QString, QTimer *> _typingTimers;
    QMetaObject::Connection _notificationTapSubscription;
    // The rows loaded again once per turn of the event loop for what a burst of messages stored.
    OncePerTurn *m_loadTurn = nullptr;
    chat_list_dialogs::ContactRequestQueue *m_contactRequests = nullptr;
    // Whether a sheet of requests is open, and how many were opened (tells a closing sheet from
    // the one opened after it).
    struct SheetGate {
        bool open = false;
        int count = 0;
    };
    SheetGate m_contactSheet;
    chat_list_dialogs::ContactRequestQueue *m_e2eeInvites = nullptr;
    SheetGate m_inviteSheet;
    void _queueE2eeInvite(const QString &from);
    void _openRequestsSheet(SheetGate &gate, const chat_list_dialogs::ContactRequestQueue &queue,
                            const std::function<DialogRequest()> &sheet);
    QCoro::Task<void> _showRequestsSheet(SheetGate *gate, DialogRequest sheet);
    QCoro::Task<void> _answerE2eeInvite(QString from, bool accepted);
};

}  // namespace quelto
