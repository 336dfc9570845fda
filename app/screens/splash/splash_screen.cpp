/*
 * Builds the start page as one centred column and mirrors the sign-in state object onto it. The
 * constructor makes the state first, then the widgets, and connects the state's change signal to
 * render, which copies the loading flag and status text across. The state is opened through the
 * event queue, so its work starts after the constructor has returned.
 */
#include "screens/splash/splash_screen.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "screens/auth/sign_in_widgets.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"
#include "widgets/velmora_brand.h"

namespace quelto {
namespace {

constexpr int kShieldSize = 80;

}  // namespace

SplashScreen::SplashScreen(SignInEnvironment environment, SplashScreenState::Timings timings, QWidget *parent)
    : QWidget(parent), m_host(this)
{
    setObjectName(QStringLiteral("splashScreen"));
    // The state keeps using m_host. The header declares m_host before m_state, so the state is
    // destroyed first and its host outlives it.
    m_state = std::make_unique<SplashScreenState>(std::move(environment), m_host, timings);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    // This stretch and the equal one at the end share the spare height and keep the block
    // vertically centred.
    column->addStretch(1);

    m_shield = new QLabel(this);
    m_shield->setTextFormat(Qt::PlainText);
    m_shield->setObjectName(QStringLiteral("splashShield"));
    m_shield->setFixedSize(kShieldSize, kShieldSize);
    m_shield->setPixmap(
        signInGlyph(SignInGlyph::Shield, kShieldSize, QColor::fromRgba(VelmoraPalette::kAccent), devicePixelRatioF()));
    m_shield->setAccessibleName(QStringLiteral("shield"));
    column->addWidget(m_shield, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    m_productName = new QLabel(VelmoraBrand::kName, this);
    m_productName->setTextFormat(Qt::PlainText);
    m_productName->setObjectName(QStringLiteral("splashProductName"));
    m_productName->setAlignment(Qt::AlignCenter);
    QFont font = m_productName->font();
    font.setPointSize(32);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    m_productName->setFont(font);
    m_productName->setStyleSheet(KitStyle::textColour(VelmoraPalette::kOnSurface));
    column->addWidget(m_productName);
    column->addSpacing(36);

    m_progress = new BusyIndicator(40, this);
    column->addWidget(m_progress, 0, Qt::AlignHCenter);
    column->addSpacing(18);

    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setObjectName(QStringLiteral("splashStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText));
    column->addWidget(m_status);
    column->addStretch(1);

    connect(m_state.get(), &SplashScreenState::changed, this, &SplashScreen::render);
    // No change has been signalled yet, so without this first call the status label would stay
    // empty until the state moves on.
    render();
    // Opened once the page has taken its place in the page stack: what it does first may already
    // replace it.
    QMetaObject::invokeMethod(m_state.get(), &SplashScreenState::open, Qt::QueuedConnection);
}

SplashScreen::~SplashScreen() = default;

void SplashScreen::render()
{
    // The indicator keeps its room when hidden, so the status line does not jump.
    QSizePolicy policy = m_progress->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    // sizePolicy() returns a copy, so the edited policy has to be set back to take effect.
    m_progress->setSizePolicy(policy);
    m_progress->setVisible(m_state->isLoading());
    m_status->setText(m_state->statusText());
}

void SplashScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Fills the whole page; the child widgets paint on top of it afterwards.
    painter.fillRect(rect(), QColor::fromRgba(VelmoraPalette::kBackground));
}

}  // namespace quelto
