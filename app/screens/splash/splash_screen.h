#pragma once

#include <QWidget>

#include <memory>

#include "screens/splash/splash_screen_state.h"
#include "ui/widget_screen_host.h"

class QLabel;

namespace quelto {

class BusyIndicator;

// The first page of the root screen: the shield, the product name, the progress indicator and the
// status line of SplashScreenState. It starts the automatic sign-in as soon as it is built.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit SplashScreen(SignInEnvironment environment, SplashScreenState::Timings timings = {},
                          QWidget *parent = nullptr);
    ~SplashScreen() override;

    SplashScreenState &state() { return *m_state; }
    QLabel *shield() const { return m_shield; }
    QLabel *productName() const { return m_productName; }
    BusyIndicator *progress() const { return m_progress; }
    QLabel *status() const { return m_status; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void render();

    WidgetScreenHost m_host;
    std::unique_ptr<SplashScreenState> m_state;
    QLabel *m_shield = nullptr;
    QLabel *m_productName = nullptr;
    BusyIndicator *m_progress = nullptr;
    QLabel *m_status = nullptr;
};

}  // namespace quelto
