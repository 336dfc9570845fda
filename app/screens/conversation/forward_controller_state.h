#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include "screens/conversation/forward_copies.h"
#include "ui/requests.h"
#include "ui/snack_bar.h"

namespace quelto {

class ConversationState;
class ScreenHost;

// The forward sheet's answer: who gets a copy, with what comment.
struct ForwardChoice {
    QStringList recipients;
    QString comment;
};

// What a kind of conversation decides about editing and forwarding: which messages may be
// edited and how an edit is sent, where copies may go, the sheets, and what is said on failure.
class ForwardPolicy {
public:
    virtual ~ForwardPolicy() = default;

    // The signed-in user (empty when none).
    virtual QString me() const = 0;
    virtual QString messageType(const QVariantMap &message) const = 0;

    // --- editing
    virtual bool canEdit(const QVariantMap &message) const = 0;
    // Whether an edit can be sent now (false: the user was told why).
    virtual bool readyToEdit() = 0;
    virtual InputRequest editRequest(const QString &oldText) const = 0;
    // Sends the changed text; the list changes when the server confirms.
    virtual void sendEdit(const QVariantMap &message, const QString &text) = 0;

    // --- forwarding
    virtual QString forwardPreviewText(const QVariantMap &message) const = 0;
    // The private chats a copy may go to, in the order the sheet lists them.
    virtual QStringList forwardCandidates(const QString &user) const = 0;
    virtual QString noCandidatesText() const = 0;
    // The "forwarded from" the copies carry.
    virtual QString forwardOrigin(const QVariantMap &message, const QString &user) const = 0;
    virtual SheetRequest forwardSheet(const QStringList &candidates, const QString &origin, const QString &preview) const = 0;
    // The sheet's answer; no recipients when nothing is to be sent.
    virtual ForwardChoice readForwardChoice(const QVariant &answer) const = 0;
    // Whether a message of this type goes as an attachment (the others that are not text: not at all).
    virtual bool isAttachmentType(const QString &type) const = 0;
    virtual conversation::ForwardServices forwardServices() const = 0;
    // How an attachment of this type is described once its file is cached; it may run after the
    // page is gone, so it holds nothing of the page.
    virtual conversation::DescribeForwardAttachment describeAttachment(const QString &type) const = 0;
    // The page's sending flag while attachments are uploaded.
    virtual void setForwarding(bool busy) = 0;
    virtual QString forwardFailureLog() const = 0;
    virtual SnackBarRequest forwardFailure(const QString &text) const = 0;
    // What is said when no recipient took a copy (nothing: silence).
    virtual std::optional<SnackBarRequest> nothingForwarded() const = 0;
};

// Editing one's own messages and forwarding any message into private chats, for both kinds.
class ForwardController {
public:
    ForwardController(ForwardPolicy &policy, ConversationState &owner, ScreenHost &host);
    ForwardController(const ForwardController &) = delete;
    ForwardController &operator=(const ForwardController &) = delete;

    // Whether the edit entry may be offered and run for the message.
    bool canEditMessage(const QVariantMap &message) const { return m_policy.canEdit(message); }
    QCoro::Task<void> editMessage(QVariantMap message);
    // The private chats the forward sheet offers.
    QStringList forwardCandidates() const { return m_policy.forwardCandidates(m_policy.me()); }
    QCoro::Task<void> forwardMessage(QVariantMap message);
    // Sends a copy to each recipient and tells how many took it.
    QCoro::Task<void> sendForwardedMessage(QString comment, QString origin, QVariantMap message, QStringList recipients);

private:
    ForwardPolicy &m_policy;
    ConversationState &m_owner;
    ScreenHost &m_host;
};

}  // namespace quelto
