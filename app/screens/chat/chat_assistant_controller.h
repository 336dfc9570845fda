#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "screens/chat/chat_tool_sheets.h"
#include "ui/completion.h"

namespace quelto {

class ChatScreenState;
class ScreenHost;
struct ChatEnvironment;

// A reply of the assistant or ChatGPT still awaited: it completes with a value or an error text.
template<typename T>
struct ChatPendingReply {
    struct Outcome {
        std::optional<T> value;
        QString error;
    };
    Completion<Outcome> completion;
};

// The private chat's tools that go through the server or an online service, without widgets:
// ChatGPT and translation of one message, the assistant thread of the conversation, and the
// auto-reply agent's settings, notices and sheet. The chat state owns it, hands it the frames of
// these tools and fails its waiting requests when it closes; its signals are the state's.
//
// Its code: chat_assistant_controller.cpp (requests, replies, the auto-reply frames) and
// chat_assistant_sheets.cpp (the four sheets).
class ChatAssistantController : public QObject {
    Q_OBJECT
public:
    // The auto-reply settings as the chat holds them.
    struct AutoReply {
        static inline const QString defaultGoal =
            QStringLiteral("Поддерживать полезный, уважительный диалог и помогать прийти к нужному результату.");
        static inline const QString defaultPrompt = QStringLiteral(
            "Отвечай коротко, естественно и дружелюбно. Отвечай на языке собеседника. Не добавляй пояснений от себя.");
        static inline const QString defaultBoundaries = QStringLiteral(
            "Не дави, не угрожай, не обманывай и не манипулируй. Уважай отказ и просьбу прекратить общение.");

        bool enabled = false;
        bool loading = true;
        QString goal = defaultGoal;
        QString prompt = defaultPrompt;
        QString context;
        QString boundaries = defaultBoundaries;
        QString mode = QStringLiteral("auto");
        qint64 idleSeconds = 60;
        qint64 delaySeconds = 5;
    };

    // `chat` and `environment` outlive the controller (the chat owns it).
    ChatAssistantController(ChatScreenState &chat, ChatEnvironment &environment, ScreenHost &host,
                            std::chrono::milliseconds chatGptTimeout, std::chrono::milliseconds assistantTimeout);

    // --- fields ----------------------------------------------------------------------------------
    const AutoReply &autoReply() const { return m_autoReply; }
    bool autoReplyEnabled() const { return m_autoReply.enabled; }
    bool autoReplyLoading() const { return m_autoReply.loading; }
    int pendingChatGptRequestCount() const { return int(m_chatGptRequests.size()); }
    int pendingAssistantRequestCount() const { return int(m_assistantRequests.size()); }
    // The sheets while they are open (null otherwise), for the widgets around them and tests.
    ChatGptSheetModel *chatGptSheet() const { return m_chatGptSheet; }
    AssistantSheetModel *assistantSheet() const { return m_assistantSheet; }
    TranslationSheetModel *translationSheet() const { return m_translationSheet; }
    AutoReplySheetModel *autoReplySheet() const { return m_autoReplySheet; }

    // --- requests --------------------------------------------------------------------------------
    // The answer text; throws QueltoError with the failure's text.
    QCoro::Task<QString> requestChatGpt(QString action, QString text);
    QString velmoraAiRequestId(const QString &tag) const;
    // The answer's data map; `send` sends the request. Throws QueltoError with the failure's text.
    QCoro::Task<QVariantMap> waitForVelmoraAiRequest(QString requestId, std::function<void()> send);
    // Writes the settings the auto-reply sheet saved.
    void applyAutoReplySettings(const AutoReply &settings);
    // A frame of the assistant, ChatGPT or the auto-reply agent; false for any other frame.
    bool handleFrame(const QString &type, const QVariantMap &data);
    // Ends every waiting request with this failure.
    void failPendingRequests(const QString &reason);

    // --- the tool sheets -------------------------------------------------------------------------
    // The translation and ChatGPT sheets of a message. Neither opens for an encrypted message: its
    // text must not leave the device in the clear.
    QCoro::Task<void> translateMessage(QVariantMap record);
    QCoro::Task<void> showChatGptSheet(QVariantMap record);
    QCoro::Task<QString> requestTranslation(QString targetCode, QString text);
    QCoro::Task<void> showVelmoraAiSheet();
    // The thread, oldest first ({"role", "text"}); throws QueltoError with the failure's text.
    QCoro::Task<QList<QVariantMap>> getVelmoraAiHistory();
    QCoro::Task<QString> requestVelmoraAi(QString question);
    QCoro::Task<void> clearVelmoraAi();
    QCoro::Task<void> showAutoReplySettings();
    // The sheet's starting values: the chat's, with the built-in Russian defaults shown as the
    // default texts of the user's language.
    AutoReplySheetValues autoReplySheetValues() const;
    // Saving and switching off; false (after the red notice) when the frame could not be sent,
    // and the chat's settings then stay as they were.
    bool saveAutoReplySettings(const AutoReplySheetValues &values);
    bool switchOffAutoReply(const AutoReplySheetValues &values);

Q_SIGNALS:
    void changed();
    // A message was handed to a tool ("translate" or "chatgpt"); the chat passes it on.
    void messageToolRequested(const QString &tool, const QVariantMap &record);

private:
    // A text of the interface language (the chat's).
    QString chatText(const QString &key, const QList<std::pair<QString, QString>> &params = {}) const;
    bool _handleReply(const QString &type, const QVariantMap &data);
    void _handleAutoReplySettings(const QVariantMap &data);
    void _handleAutoReplyFrame(const QString &type, const QVariantMap &data);
    static QCoro::Task<QString> _chatGptStep(QPointer<ChatAssistantController> self, QString action, QString text);
    static QCoro::Task<QString> _translationStep(QPointer<ChatAssistantController> self, QString code, QString text);
    static QCoro::Task<QString> _askStep(QPointer<ChatAssistantController> self, QString question);
    static QCoro::Task<void> _clearStep(QPointer<ChatAssistantController> self);

    ChatScreenState &m_chat;
    ChatEnvironment &m_env;
    ScreenHost &m_host;
    std::chrono::milliseconds m_chatGptTimeout;
    std::chrono::milliseconds m_assistantTimeout;
    QHash<QString, ChatPendingReply<QString>> m_chatGptRequests;
    QHash<QString, ChatPendingReply<QVariantMap>> m_assistantRequests;
    AutoReply m_autoReply;
    QPointer<ChatGptSheetModel> m_chatGptSheet;
    QPointer<AssistantSheetModel> m_assistantSheet;
    QPointer<TranslationSheetModel> m_translationSheet;
    QPointer<AutoReplySheetModel> m_autoReplySheet;
};

}  // namespace quelto
