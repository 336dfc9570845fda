// Decoding of received frames, the per-type steps before dispatch, and the handler registry.
#include "services/connection/socket_service.h"

#include "base/debug_log.h"
#include "base/detach.h"
#include "base/errors.h"

namespace quelto {

// Turns a received frame into calls to the registered handlers. The frame is decoded and its type
// looked up in the step table: a plain step runs in place, an asynchronous one runs detached, and
// either may change the frame or withhold it from the handlers. A type without a step goes
// straight to them. Events made locally with FrameEnvelope::localEvent enter at _notifyHandlers
// and so skip the steps.
void SocketService::_handleRawMessage(ReceivedFrame &received)
{
    try {
        QString error;
        std::optional<FrameEnvelope> decoded;
        if (received.decoded) {
            decoded = std::move(received.decoded->frame);
            error = received.decoded->error;
        } else {
            decoded = FrameEnvelope::decode(received.text, &error);
        }
        if (!decoded) {
            // JSON that is not an object is ignored silently; text that is not JSON is an error.
            if (!error.isEmpty())
                QUELTO_LOG(QStringLiteral("❌ Ошибка обработки сообщения: ") + error);
            return;
        }
        FrameEnvelope &frame = *decoded;
        QUELTO_LOG(QStringLiteral("📨 ПОЛУЧЕНО: ") + frame.type());

        const auto steps = _frameSteps.constFind(frame.type());
        if (steps != _frameSteps.constEnd()) {
            if (steps->asyncStep) {
                // Runs on its own; later frames may overtake it while it waits.
                detach(_runAsyncStep(std::move(frame), steps->asyncStep));
                return;
            }
            // False means the step has consumed the frame: _onBundlePublished returns it, so no
            // handler sees e2ee_bundle_published.
            if (!(this->*(steps->step))(frame))
                return;
        }
        _notifyHandlers(frame);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка обработки сообщения: ") + errorText(error));
    }
}

// Takes the frame by value because the caller's copy is gone once the first wait suspends; the
// step's reference points into this coroutine's own copy.
QCoro::Task<void> SocketService::_runAsyncStep(FrameEnvelope frame, AsyncFrameStep step)
{
    QPointer<SocketService> self(this);
    bool dispatch = false;
    try {
        dispatch = co_await (this->*step)(frame);
    } catch (const std::exception &error) {
        if (self)
            QUELTO_LOG(QStringLiteral("❌ Ошибка обработки сообщения: ") + errorText(error));
        co_return;
    }
    // The service may have been destroyed during the wait, so self is tested before any member is
    // touched.
    if (self && dispatch)
        _notifyHandlers(frame);
}

void SocketService::_notifyHandlers(const FrameEnvelope &frame)
{
    // A copy: handlers added during the dispatch wait for the next frame, removed ones still get this one.
    const QList<HandlerEntry> handlers = _handlers;
    bool pruneGone = false;
    for (const HandlerEntry &entry : handlers) {
        // A guarded entry had a context object when it was added, so a null one now means that
        // object is gone. Entries added without a context are null from the start and still run.
        if (entry.guarded && !entry.context) {
            pruneGone = true;
            continue;
        }
        // Caught per handler, so one that throws does not keep the frame from the rest.
        try {
            entry.handler(frame);
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("❌ Ошибка обработчика: ") + errorText(error));
        } catch (...) {
            QUELTO_LOG(QStringLiteral("❌ Ошибка обработчика: неизвестная ошибка"));
        }
    }
    if (pruneGone)
        _handlers.removeIf([](const HandlerEntry &entry) { return entry.guarded && !entry.context; });
}

void SocketService::addMessageHandler(const HandlerKey &key, MessageHandler handler)
{
    _addHandler(key, std::move(handler), nullptr);
}

void SocketService::_addHandler(const HandlerKey &key, MessageHandler handler, const QObject *context)
{
    if (!handler)
        return;
    // The first registration of a key wins; a repeat is dropped and does not replace the handler.
    for (const HandlerEntry &entry : std::as_const(_handlers))
        if (entry.key == key)
            return;
    _handlers.append(HandlerEntry{key, std::move(handler), context != nullptr, context});
}

void SocketService::removeMessageHandler(const HandlerKey &key)
{
    for (qsizetype i = 0; i < _handlers.size(); ++i) {
        if (_handlers.at(i).key == key) {
            _handlers.removeAt(i);
            return;
        }
    }
}

void SocketService::_setFrameStep(const QString &type, FrameStep step)
{
    // Replaces whatever step the type had, asynchronous ones included.
    _frameSteps.insert(type, FrameSteps{step, nullptr});
}

void SocketService::_setAsyncFrameStep(const QString &type, AsyncFrameStep step)
{
    _frameSteps.insert(type, FrameSteps{nullptr, step});
}

void SocketService::_addConnectionLossStep(std::function<void()> step)
{
    _connectionLossSteps.push_back(std::move(step));
}

}  // namespace quelto
