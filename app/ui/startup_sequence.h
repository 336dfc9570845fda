#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QMainWindow;
class QWidget;

namespace quelto {

// One step of the application's start-up. Steps run one after the other; each starts when the one
// before has finished. A step fails by throwing (std::exception's text is the reason).
struct StartupStep {
    QString name;   // short identifier, for logs and tests
    QString title;  // what the user reads when the step fails
    std::function<QCoro::Task<void>()> run;
    // When an essential step fails, start-up stops there; other steps only log their failure.
    bool essential = true;
};

struct StartupFailure {
    QString step;
    QString title;
    QString reason;
};

// Runs the steps in order; gives the failure of the first essential step that failed, else none.
QCoro::Task<std::optional<StartupFailure>> runStartupSteps(QList<StartupStep> steps);

// What happens when start-up fails.
using StartupFailureHandler = std::function<void(const StartupFailure &)>;

// Runs `steps` and, when an essential one fails, hands the failure to `onFailure`. The steps are
// expected to end with the one that shows the root screen.
QCoro::Task<void> startApplication(QList<StartupStep> steps, StartupFailureHandler onFailure);

// The standard handling of a failed start-up: a dialog over `parent` that says what failed and why
// and that nothing was changed; when it closes, `exit` gets a non-zero status (by default the
// application's event loop ends with it).
void showStartupFailure(QWidget *parent, const StartupFailure &failure,
                        std::function<void(int)> exit = {});
inline constexpr int kStartupFailureExitCode = 1;

// The standard start-up of the application in `window`, in its fixed order (defined with the
// application's entry).
QList<StartupStep> standardStartupSteps(QMainWindow &window);

}  // namespace quelto
