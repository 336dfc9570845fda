#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace quelto {

class CallService;
class Clock;
class PendingReply;
class SocketService;
namespace box {
class Box;
}

// The device's log of one-to-one calls, per signed-in user, newest first, at most 200 entries:
// it watches the call engine and writes one entry per call into the call-history box. All writes
// run one after another; `changes` counts the completed ones.
class CallHistoryService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 200;

    struct Dependencies {
        CallService &calls;
        SocketService &socket;
        const Clock &clock;
        // The box; unset: the local store's call-history box.
        std::function<box::Box &()> box{};
    };

    explicit CallHistoryService(Dependencies dependencies, QObject *parent = nullptr);
    ~CallHistoryService() override;
    static CallHistoryService &instance();

    void initialize();

    QList<QVariantMap> items(const QString &owner) const;
    int changes() const { return m_changes; }
    // Whether a write is still on its way to the box (changes() may still grow).
    bool writing() const;

    // The length of a call that connected (with the reason when a lost connection cut it off),
    // else what became of it.
    static QString status(const QVariantMap &entry);
    static QString title(const QVariantMap &entry);

Q_SIGNALS:
    // After every completed write (changes() has grown).
    void changed();

private:
    void _observe();
    void _persist(QVariantMap entry, QString owner);
    QCoro::Task<void> _write(QVariantMap entry, QString owner, std::shared_ptr<PendingReply> previous,
                             std::shared_ptr<PendingReply> mine);
    box::Box &_box() const;

    Dependencies m_deps;
    bool m_initialized = false;
    std::optional<QVariantMap> m_current;
    QString m_owner;
    std::shared_ptr<PendingReply> m_writes;
    int m_changes = 0;
};

}  // namespace quelto
