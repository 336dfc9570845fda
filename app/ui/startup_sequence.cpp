#include "ui/startup_sequence.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

#include <exception>

namespace quelto {

QCoro::Task<std::optional<StartupFailure>> runStartupSteps(QList<StartupStep> steps)
{
    for (const StartupStep &step : steps) {
        QString reason;
        try {
            if (step.run)
                co_await step.run();
            continue;
        } catch (const std::exception &error) {
            reason = QString::fromUtf8(error.what());
        } catch (...) {
            reason = QStringLiteral("unknown error");
        }
        if (!step.essential) {
            qWarning().noquote() << "⚠️ Шаг запуска не выполнен:" << step.name << reason;
            continue;
        }
        qCritical().noquote() << "❌ Запуск остановлен на шаге" << step.name << ":" << reason;
        co_return StartupFailure{step.name, step.title, reason};
    }
    co_return std::nullopt;
}

QCoro::Task<void> startApplication(QList<StartupStep> steps, StartupFailureHandler onFailure)
{
    const std::optional<StartupFailure> failure = co_await runStartupSteps(std::move(steps));
    if (failure && onFailure)
        onFailure(*failure);
}

void showStartupFailure(QWidget *parent, const StartupFailure &failure, std::function<void(int)> exit)
{
    auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("QUELTO"),
                                QStringLiteral("Не удалось запустить Quelto.\nQuelto could not start."),
                                QMessageBox::Close, parent);
    box->setObjectName(QStringLiteral("startupFailureDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QString step = failure.title.isEmpty() ? failure.step : failure.title;
    // What start-up does before a step can fail (older files copied in, a damaged end kept aside)
    // changes files but never discards a message or a setting, which is what this promises.
    box->setInformativeText(QStringLiteral("%1: %2\n\nСообщения и настройки не удалены. Устраните причину и запустите "
                                           "Quelto снова.\nNo message or setting was deleted. Fix the cause and start "
                                           "Quelto again.")
                                .arg(step, failure.reason));
    // The reason names files and errors from outside: every label of the box shows it as written.
    box->setTextFormat(Qt::PlainText);
    for (QLabel *label : box->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    if (!exit)
        exit = [](int code) { QCoreApplication::exit(code); };
    QObject::connect(box, &QMessageBox::finished, box, [exit](int) { exit(kStartupFailureExitCode); });
    box->open();
}

}  // namespace quelto
