#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace quelto {

// What the chat's four tool sheets hold while they are open (ChatGPT for one message, the
// assistant thread, translation, auto-reply settings), without widgets: the widgets render a model
// and forward taps to it; the chat's assistant controller builds each model with the steps it
// runs. A model lives as long as its sheet and is told when the sheet has closed: a request still
// running then ends without touching it.
class ChatToolSheetModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isClosed() const { return m_closed; }
    void markClosed() { m_closed = true; }
    // A request of the sheet is running.
    bool busy() const { return m_busy; }
    // The last request's failure, shown in the sheet.
    const std::optional<QString> &error() const { return m_error; }

Q_SIGNALS:
    void changed();

protected:
    template<typename T>
    struct StepResult {
        T value{};
        std::optional<QString> failure;
    };

    // Starts a request unless one is running or the sheet has closed: the sheet turns busy and its
    // error is cleared. The caller says changed once it has set the rest.
    bool startStep();
    // Awaits a started request, catching its failure, and ends the busy state; nothing when the
    // sheet has gone or closed meanwhile (its result is then dropped).
    template<typename T>
    QCoro::Task<std::optional<StepResult<T>>> awaitStep(QCoro::Task<T> step);

    bool m_closed = false;
    bool m_busy = false;
    std::optional<QString> m_error;
};

// One of the four ChatGPT actions, in the sheet's order.
struct ChatGptAction {
    QString key;
    QString label;
    QString icon;  // icon-font name
};
const QList<ChatGptAction> &chatGptActions();
// The label of an action key; the key itself when it has none.
QString chatGptActionLabel(const QString &key);

class ChatGptSheetModel : public ChatToolSheetModel {
    Q_OBJECT
public:
    using Request = std::function<QCoro::Task<QString>(QString action, QString text)>;

    ChatGptSheetModel(QString messageText, Request request, QObject *parent = nullptr);

    const QString &messageText() const { return m_text; }
    const QString &action() const { return m_action; }
    const QString &result() const { return m_result; }
    // The run button's text: the action's label, or "ChatGPT думает..." while busy.
    QString runLabel() const;

    // Ignored while busy; clears the result and the error.
    void select(const QString &action);
    // Ignored while busy.
    QCoro::Task<void> run();
    // The trimmed result when there is one to insert, else nothing.
    std::optional<QString> resultToInsert() const;
    // "Копировать" and "Вставить"; insertResult() is true when it inserted (the sheet then closes).
    void copyResult() const;
    bool insertResult() const;

    std::function<void(const QString &)> onCopy;
    std::function<void(const QString &)> onInsert;

private:
    QString m_text;
    Request m_request;
    QString m_action = QStringLiteral("reply");
    QString m_result;
};

class AssistantSheetModel : public ChatToolSheetModel {
    Q_OBJECT
public:
    using Ask = std::function<QCoro::Task<QString>(QString question)>;
    using Clear = std::function<QCoro::Task<void>()>;

    // `thread`: {"role", "text"} entries, oldest first; `error`: the history's loading failure.
    AssistantSheetModel(QList<QVariantMap> thread, std::optional<QString> error, Ask ask, Clear clear,
                        QObject *parent = nullptr);

    const QList<QVariantMap> &thread() const { return m_thread; }
    // The question field's text (the widgets keep it in step both ways).
    const QString &question() const { return m_question; }
    void setQuestion(const QString &text);

    // Ignored while busy or when the trimmed question is empty.
    QCoro::Task<void> send();
    // Ignored while busy.
    QCoro::Task<void> clear();
    // A long press on an entry copies its text, without a notice.
    void copyEntry(int index) const;

    std::function<void(const QString &)> onCopy;

Q_SIGNALS:
    // The thread should scroll to its end (after the next frame).
    void scrollToEndRequested();

private:
    QList<QVariantMap> m_thread;
    Ask m_ask;
    Clear m_clear;
    QString m_question;
};

struct TranslationLanguage {
    QString code;
    QString label;
};
const QList<TranslationLanguage> &translationLanguages();

class TranslationSheetModel : public ChatToolSheetModel {
    Q_OBJECT
public:
    using Request = std::function<QCoro::Task<QString>(QString targetCode, QString text)>;
    static inline const QString kFailure = QStringLiteral("Не удалось перевести. Проверь интернет и попробуй ещё раз.");

    // The first target is `initialTarget` when it is one of the six languages, else Ukrainian.
    TranslationSheetModel(QString messageText, Request request, const QString &initialTarget = {},
                          QObject *parent = nullptr);

    const QString &messageText() const { return m_text; }
    const QString &target() const { return m_target; }
    const QString &translation() const { return m_translation; }
    // The language of the translation shown (it is laid out right to left for "ar").
    const QString &translationLanguage() const { return m_translationLanguage; }

    // Ignored while busy; clears the translation and the error.
    void select(const QString &code);
    // Ignored while busy. Any failure clears the translation and shows kFailure.
    QCoro::Task<void> run();
    void copyTranslation() const;

    std::function<void(const QString &)> onCopy;

private:
    QString m_text;
    Request m_request;
    QString m_target = QStringLiteral("uk");
    QString m_translation;
    QString m_translationLanguage;
};

// The auto-reply settings as the sheet edits them.
struct AutoReplySheetValues {
    bool enabled = false;
    QString mode = QStringLiteral("auto");
    qint64 idleSeconds = 60;
    qint64 delaySeconds = 5;
    QString goal;
    QString style;
    QString context;
    QString boundaries;
    friend bool operator==(const AutoReplySheetValues &, const AutoReplySheetValues &) = default;
};

class AutoReplySheetModel : public ChatToolSheetModel {
    Q_OBJECT
public:
    static constexpr int kGoalLimit = 500;
    static constexpr int kStyleLimit = 600;
    static constexpr int kContextLimit = 800;
    static constexpr int kBoundariesLimit = 500;
    static inline const QList<qint64> kIdleChoices{30, 60, 120, 300};
    static inline const QList<qint64> kDelayChoices{3, 5, 10};
    static inline const QStringList kModes{QStringLiteral("auto"), QStringLiteral("suggest"), QStringLiteral("idle"),
                                           QStringLiteral("until_goal")};

    // Each returns false when its frame could not be sent (the sheet then stays as it was).
    using Step = std::function<bool(const AutoReplySheetValues &)>;

    AutoReplySheetModel(AutoReplySheetValues values, Step save, Step switchOff, std::function<void()> restart,
                        QObject *parent = nullptr);

    const AutoReplySheetValues &values() const { return m_values; }
    // Sheet-only edits.
    void setMode(const QString &mode);
    void setIdleSeconds(qint64 seconds);
    void setDelaySeconds(qint64 seconds);
    void setGoal(const QString &text);
    void setStyle(const QString &text);
    void setContext(const QString &text);
    void setBoundaries(const QString &text);
    // On changes only the sheet; off sends at once (and stays on when that fails).
    void setEnabled(bool on);
    // True when it was sent (the sheet then closes).
    bool save();
    void restart();

private:
    void edit(const std::function<void(AutoReplySheetValues &)> &change);

    AutoReplySheetValues m_values;
    Step m_save;
    Step m_switchOff;
    std::function<void()> m_restart;
};

}  // namespace quelto
