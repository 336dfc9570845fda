/*
 * Shows who is signed in and lets them sign out. SignedInPageState does the work and SignedInPage
 * displays it: a click starts signOut, and each changed() signal runs render, which reads the
 * name, the button's text and its enabled state afresh. signOut clears the stored flag, then
 * disconnects, then opens the sign-in page.
 */
#include "screens/auth/signed_in_page.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/debug_log.h"
#include "platform/preferences_store.h"
#include "screens/auth/sign_in_connection.h"
#include "screens/auth/sign_in_pages.h"
#include "screens/auth/sign_in_widgets.h"
#include "services/app_language.h"
#include "theme/velmora_palette.h"
#include "ui/screen_host.h"
#include "widgets/velmora_brand.h"

namespace quelto {

SignedInPageState::SignedInPageState(SignInEnvironment environment, ScreenHost &host, QObject *parent)
    : QObject(parent), m_environment(std::move(environment)), m_host(host)
{
}

QString SignedInPageState::userName() const
{
    return m_environment.connection.currentUserName();
}

QCoro::Task<void> SignedInPageState::signOut()
{
    // A second call while one is under way returns at once; the changed() signal also lets render
    // disable the button.
    if (m_signingOut)
        co_return;
    m_signingOut = true;
    Q_EMIT changed();
    QPointer<SignedInPageState> self(this);
    // The page, and this state with it, may be destroyed while the disconnect is awaited. What is
    // needed afterwards is therefore copied to a local, and the guarded pointer tells whether the
    // object still exists.
    const SignInEnvironment environment = m_environment;
    // A flag that cannot be written is only logged; the sign-out goes on.
    if (!environment.preferences.setBool(SignInKeys::loggedIn, false))
        QUELTO_LOG(QStringLiteral("⚠️ Признак входа не снят: настройки не записаны"));
    co_await environment.connection.disconnect();
    // self is tested first because m_host is a member and must not be touched once the object is
    // gone.
    if (!self || !m_host.isShown())
        co_return;
    m_host.resetTo(SignInPages::authScreen(environment));
}

SignedInPage::SignedInPage(SignInEnvironment environment, QWidget *parent)
    : QWidget(parent), m_host(this), m_environment(environment)
{
    setObjectName(QStringLiteral("signedInPage"));
    // The state keeps a reference to m_host, so m_host is declared before m_state and outlives it.
    m_state = std::make_unique<SignedInPageState>(std::move(environment), m_host);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    column->addStretch(2);
    column->addWidget(new VelmoraBrand(false, this), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("signedInCaption"));
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(VelmoraPalette::kSecondaryText).name()));
    column->addWidget(m_caption);
    m_user = new QLabel(this);
    m_user->setObjectName(QStringLiteral("signedInUser"));
    m_user->setAlignment(Qt::AlignCenter);
    // Plain text keeps markup in a user name from being interpreted.
    m_user->setTextFormat(Qt::PlainText);
    QFont font = m_user->font();
    font.setPointSize(20);
    font.setWeight(QFont::Bold);
    m_user->setFont(font);
    column->addWidget(m_user);
    column->addSpacing(20);
    m_signOut = new QPushButton(this);
    m_signOut->setObjectName(QStringLiteral("signedInSignOut"));
    m_signOut->setMinimumWidth(200);
    m_signOut->setFixedHeight(44);
    m_signOut->setStyleSheet(QStringLiteral("QPushButton#signedInSignOut { color: %1; border: 1px solid %1;"
                                            " border-radius: 14px; background: transparent; padding: 0 20px; }")
                                 .arg(QColor::fromRgba(VelmoraPalette::kError).name()));
    column->addWidget(m_signOut, 0, Qt::AlignHCenter);
    column->addStretch(3);

    connect(m_signOut, &QPushButton::clicked, this, [this] {
        // The task object is dropped here, but a QCoro coroutine keeps running without it.
        [[maybe_unused]] QCoro::Task<void> leaving = m_state->signOut();
    });
    connect(m_state.get(), &SignedInPageState::changed, this, &SignedInPage::render);
    render();
}

SignedInPage::~SignedInPage() = default;

void SignedInPage::render()
{
    m_caption->setText(QStringLiteral("Вы вошли как"));
    m_user->setText(m_state->userName());
    m_signOut->setText(m_environment.language.text(QStringLiteral("logout")));
    m_signOut->setEnabled(!m_state->isSigningOut());
}

void SignedInPage::changeEvent(QEvent *event)
{
    // The texts are set in code, so a change of language has to fetch them again.
    if (event->type() == QEvent::LanguageChange)
        render();
    QWidget::changeEvent(event);
}

void SignedInPage::paintEvent(QPaintEvent *)
{
    paintSignInGradient(this);
}

}  // namespace quelto
