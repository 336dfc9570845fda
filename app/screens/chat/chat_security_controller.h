#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <utility>

#include "services/trust/velmora_shield_service.h"
#include "ui/requests.h"

namespace quelto {

class ChatScreenState;
class ScreenHost;
struct ChatEnvironment;

// The newest incoming message with text, when the shield assesses it as suspicious: the
// assessment and a key of that message ("id", "timestamp", "time" and the text, joined by "|").
struct ShieldFinding {
    ShieldAssessment assessment;
    QString key;
    friend bool operator==(const ShieldFinding &, const ShieldFinding &) = default;
};

// The private chat's encryption and trust, without widgets: whether the chat is encrypted and the
// peer's key verified, the panels that switch encryption, answer the peer's invitation and show
// the safety number, the trust flags of the peer with their sheet (trust, block, report), and the
// shield's finding for the banner. The chat state owns it and hands it the encryption and trust
// frames; changed() is the state's changed().
//
// Its code: chat_security_controller.cpp.
class ChatSecurityController : public QObject {
    Q_OBJECT
public:
    // `chat` and `environment` outlive the controller (the chat owns it).
    ChatSecurityController(ChatScreenState &chat, ChatEnvironment &environment, ScreenHost &host);

    // --- fields ----------------------------------------------------------------------------------
    bool contactTrusted() const { return m_contactTrusted; }
    bool contactBlocked() const { return m_contactBlocked; }
    bool contactReported() const { return m_contactReported; }
    bool chatE2eeActive() const { return m_chatE2eeActive; }
    bool e2eeVerified() const { return m_e2eeVerified; }
    bool e2eeKeyChanged() const { return m_e2eeKeyChanged; }
    bool e2eeKeyChangeWarned() const { return m_e2eeKeyChangeWarned; }
    bool e2eeActionInProgress() const { return m_e2eeActionInProgress; }
    const std::optional<QString> &dismissedShieldMessageId() const { return m_dismissedShieldMessageId; }

    // Writers; each is one state change.
    void setE2eeState(bool verified, bool keyChanged, bool keyChangeWarned);
    void setE2eeActionInProgress(bool busy);
    void setChatE2eeActive(bool active);
    void setDismissedShieldMessageId(const std::optional<QString> &key);
    // Reads whether this device encrypts to the peer, without a change of its own: the opening
    // steps announce theirs once at the end.
    void readChatE2eeActive();

    // --- trust -----------------------------------------------------------------------------------
    // The stored flags of the peer, then asks the server for its view.
    void loadTrustState();
    void applyRemoteTrustState(const QVariantMap &data);
    QCoro::Task<void> openTrustActions(ShieldAssessment assessment);
    // The assessment of the header menu and the blocked banner.
    ShieldAssessment manageAssessment() const;
    QCoro::Task<void> showTrustExplanation(bool firstTime = false);

    // --- encryption ------------------------------------------------------------------------------
    QCoro::Task<void> toggleChatE2ee();
    QCoro::Task<void> showIncomingE2eeInvite(QString peer);
    QCoro::Task<void> refreshE2eeVerification();
    QCoro::Task<void> showE2eeKeyChangedWarning();
    QCoro::Task<void> showE2eeSafetyNumber();
    void showE2eeNotice(const QString &text);
    // The header menu's entries of this controller ("e2ee", "e2ee_verify", "trust").
    QList<PopupMenuItem> securityMenuItems() const;

    // An encryption or trust frame of this conversation; false for any other frame.
    bool handleFrame(const QString &type, const QVariantMap &data);

    // --- the shield ------------------------------------------------------------------------------
    // The shield finding of these messages (oldest first): only the newest incoming message with
    // text counts, older ones are never looked at.
    static std::optional<ShieldFinding> latestShieldFinding(const QList<QVariantMap> &messages);
    // The finding the shield banner shows: none once the user closed the banner for that message.
    std::optional<ShieldFinding> shownShieldFinding() const;

Q_SIGNALS:
    void changed();

private:
    // A text of the interface language (the chat's).
    QString chatText(const QString &key, const QList<std::pair<QString, QString>> &params = {}) const;
    friend class ChatScreenStateTestAccess;

    void _handleE2eeInviteResponse(const QVariantMap &data);

    ChatScreenState &m_chat;
    ChatEnvironment &m_env;
    ScreenHost &m_host;
    std::optional<QString> m_dismissedShieldMessageId;
    bool m_contactTrusted = false;
    bool m_contactBlocked = false;
    bool m_contactReported = false;
    bool m_chatE2eeActive = false;
    bool m_e2eeVerified = false;
    bool m_e2eeKeyChanged = false;
    bool m_e2eeKeyChangeWarned = false;
    bool m_e2eeActionInProgress = false;
};

}  // namespace quelto
