#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QWidget>

#include <memory>

#include "screens/auth/sign_in_environment.h"
#include "ui/widget_screen_host.h"

class QLabel;
class QPushButton;

namespace quelto {

class ScreenHost;

// What the page after a sign-in does until the conversation list takes its place: it names the
// signed-in user and signs out the way the conversation list will.
class SignedInPageState : public QObject {
    Q_OBJECT
public:
    SignedInPageState(SignInEnvironment environment, ScreenHost &host, QObject *parent = nullptr);

    QString userName() const;
    bool isSigningOut() const { return m_signingOut; }

    // Clears the signed-in flag (the credentials stay, so the sign-in page comes back filled in),
    // disconnects without reconnection and shows the sign-in page alone.
    QCoro::Task<void> signOut();

Q_SIGNALS:
    void changed();

private:
    SignInEnvironment m_environment;
    ScreenHost &m_host;
    bool m_signingOut = false;
};

// A plain page that says who is signed in, with a sign-out button.
class SignedInPage : public QWidget {
    Q_OBJECT
public:
    explicit SignedInPage(SignInEnvironment environment, QWidget *parent = nullptr);
    ~SignedInPage() override;

    SignedInPageState &state() { return *m_state; }
    QLabel *userLabel() const { return m_user; }
    QPushButton *signOutButton() const { return m_signOut; }

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void render();

    WidgetScreenHost m_host;
    std::unique_ptr<SignedInPageState> m_state;
    QLabel *m_caption = nullptr;
    QLabel *m_user = nullptr;
    QPushButton *m_signOut = nullptr;
    SignInEnvironment m_environment;
};

}  // namespace quelto
