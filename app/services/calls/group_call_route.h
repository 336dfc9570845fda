#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace quelto {

// What the root call host needs of the group call engine: whether a group call runs, its latest
// notice with a counter that grows with each new one, leaving, and a change signal.
class GroupCallRoute : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isIdle() const = 0;
    virtual std::optional<QString> notice() const = 0;
    virtual int noticeCount() const = 0;
    virtual QCoro::Task<void> leave() = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace quelto
