#pragma once

#include "services/pulse/pulse_service.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QVariantMap>

namespace quelto::test {

// A pulse service signed in as `user` over a send that records each frame (or fails while not
// `online`) and a call starter that records each call.
struct RecordingPulses {
    explicit RecordingPulses(const Clock &clock, QString me = QStringLiteral("alice"))
        : user(std::move(me)),
          service(PulseService::Dependencies{
              .isBusy = [this] { return busy; },
              .currentUser = [this] { return user; },
              .send = [this](const QString &type, const QVariantMap &data) {
                  if (!online)
                      return false;
                  sent.append({type, data});
                  return true;
              },
              .startCall = [this](QString peer, bool video) -> QCoro::Task<void> {
                  calls.append({peer, video});
                  co_return;
              },
              .clock = clock,
          })
    {
    }

    // A server frame, as the connection service hands it on.
    void frame(const QString &type, const QJsonObject &data)
    {
        service.handleMessage(FrameEnvelope(QJsonObject{{"type", type}, {"data", data}}));
    }
    void withPulse(const QString &type, const QJsonObject &wire) { frame(type, {{"pulse", wire}}); }
    QStringList sentTypes() const
    {
        QStringList types;
        for (const auto &frame : sent)
            types.append(frame.first);
        return types;
    }

    QString user;
    bool busy = false;
    bool online = true;
    QList<QPair<QString, QVariantMap>> sent;
    QList<QPair<QString, bool>> calls;
    PulseService service;
};

}  // namespace quelto::test
