#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "ui/requests.h"

namespace quelto {
class Clock;
}

namespace quelto::chat_list_dialogs {

// Object names of the dialogs' buttons, for tests.
inline constexpr char kDecline[] = "chatListDialogDecline";
inline constexpr char kAccept[] = "chatListDialogAccept";

// One contact request waiting for an answer.
struct ContactRequest {
    QString from;
    QString message;
};

// The contact requests waiting for an answer, in arrival order and one per sender. However many
// arrive, one sheet lists them (contactRequests below) and answers them one by one.
class ContactRequestQueue : public QObject {
    Q_OBJECT
public:
    // Sends one answer; called as each request is answered.
    using Answer = std::function<void(const QString &from, bool accepted)>;
    explicit ContactRequestQueue(Answer answer, QObject *parent = nullptr);

    // Adds the requests with a sender; a sender already waiting keeps its place and takes the
    // newer message. One notification for the whole list; true when anything changed.
    bool add(const QList<ContactRequest> &requests);
    // Answers and removes the sender's request; nothing when none waits.
    void answer(const QString &from, bool accepted);
    const QList<ContactRequest> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }

Q_SIGNALS:
    void changed();

private:
    Answer m_answer;
    QList<ContactRequest> m_entries;
    QHash<QString, qsizetype> m_index;  // sender → position in m_entries
};

// Object names of the requests sheet's parts, for tests.
inline constexpr char kRequestRow[] = "contactRequestRow";
inline constexpr char kRequestMore[] = "contactRequestMore";
// The rows the sheet shows at once; the rest wait below a count and move up as rows are answered.
inline constexpr int kShownRequests = 20;

// What a sheet of requests says: each row's sentence for its sender (the sender's name as shown),
// that label's object name, and the two answers.
struct RequestSheetTexts {
    std::function<QString(const QString &from)> who;
    QString whoName;
    QString decline;
    QString accept;
};
// One sheet for every request of `queue` (see contactRequests below), under `title`.
DialogRequest requestsSheet(ContactRequestQueue &queue, const QString &name, const QString &title, RequestSheetTexts texts);

// "Запрос связи": every waiting request as a row (the sender wants to get in touch, their message
// in a box when there is one, "Отклонить" and "Принять"). The rows follow the queue while the
// sheet is open; it closes when the last one is answered. Closing it otherwise leaves the rest
// waiting, unanswered. `queue` must outlive the sheet.
DialogRequest contactRequests(ContactRequestQueue &queue);
// The encryption invitation of a peer, in the interface language; true for the accepting action.
DialogRequest e2eeInvite(const QString &title, const QString &text, const QString &decline, const QString &accept);
// "Групповые чаты обновляются": the time left until group chats open, recomputed from `clock`
// every second while the dialog is open, and "Понятно", which closes it. `clock` must outlive it.
DialogRequest groupMaintenance(const Clock &clock);
// The avatar enlarged as a circle of `diameter` with a gold ring and the name under it; a tap closes it.
DialogRequest avatarPreview(const QImage &image, const QString &name, int diameter);

}  // namespace quelto::chat_list_dialogs
