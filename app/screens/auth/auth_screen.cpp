/*
 * Builds the widgets of the sign-in and registration page once, then keeps them in step with
 * AuthScreenState. Input goes one way: clicks, edits and the language choice call methods of the
 * state or its text controllers. Output comes back through the state's changed() signal, on which
 * render() copies mode, loading and error state into the widgets. The text of the two fields
 * travels separately, through the two-way link made by bind(). The state must exist before the
 * widgets are built, because building them already reads its controllers.
 */
#include "screens/auth/auth_screen.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "screens/auth/sign_in_widgets.h"
#include "services/language/app_language.h"
#include "theme/auth_style.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"
#include "widgets/velmora_brand.h"

namespace quelto {
namespace {

// In logical pixels. The pixmap is prepared at twice this size, 160 by 160, so it has detail to
// spare on screens with a pixel ratio of up to 2.
constexpr int kBrandImageSize = 80;
constexpr int kCardMaxWidth = 420;
constexpr int kMainButtonHeight = 54;
constexpr int kFieldIconSize = 18;

// Makes a centred label owned by its parent. Plain text format matters because a label would
// otherwise guess the format, and a message containing angle brackets could be shown as markup.
QLabel *label(const QString &name, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The font comes in by value, so the caller's font stays as it was and the result has to be set on
// the widget. The spacing is absolute, in pixels added between letters: 4 means four pixels, not a
// percentage.
QFont withLetterSpacing(QFont font, int pointSize, QFont::Weight weight, qreal spacing)
{
    font.setPointSize(pointSize);
    font.setWeight(weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

// The language drop-down, drawn like the text fields with a chevron of its own.
class LanguagePicker final : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    // The base class paints first, so the chevron lands on top of the styled box. It is centred 24
    // pixels from the right edge: at 300 by 48 the centre is (276, 24) and the line runs (271,
    // 21.5), (276, 26.5), (281, 21.5).
    void paintEvent(QPaintEvent *event) override
    {
        QComboBox::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ink = QColor::fromRgba(VelmoraPalette::kSecondaryText);
        // The chevron is painted by hand, so the disabled look has to be applied by hand too;
        // render() disables the picker while a request runs.
        if (!isEnabled())
            ink.setAlphaF(0.4);
        painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF centre(width() - 24, height() / 2.0);
        painter.drawPolyline(QPolygonF({centre + QPointF(-5, -2.5), centre + QPointF(0, 2.5), centre + QPointF(5, -2.5)}));
    }
};

}  // namespace

// The order of steps matters: the state needs the host, build() needs the state for its
// controllers, and render() needs the widgets. The signal is connected after build(), so a change
// can't reach render() while the widget pointers are still null.
AuthScreen::AuthScreen(SignInEnvironment environment, AuthScreenState::Timings timings, QWidget *parent)
    : QWidget(parent), m_host(this)
{
    setObjectName(QStringLiteral("authScreen"));
    m_state = std::make_unique<AuthScreenState>(std::move(environment), m_host, timings);
    build();
    connect(m_state.get(), &AuthScreenState::changed, this, &AuthScreen::render);
    render();
    // Opened once the page has taken its place in the page stack: what it does first may already
    // replace it.
    QMetaObject::invokeMethod(m_state.get(), &AuthScreenState::open, Qt::QueuedConnection);
}

// Members go before the base class deletes the child widgets, so the state and its controllers
// disappear while the line edits still exist. Qt drops the connections between them when either
// end is destroyed.
AuthScreen::~AuthScreen() = default;

// Runs once, from the constructor. Only what stays fixed is set here; texts and visibility that
// depend on mode, language or loading are left to render().
void AuthScreen::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("authScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content grows with the viewport, which gives the stretches above and below the card room
    // to centre it. When the window is lower than the content needs, the page scrolls vertically
    // instead.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(AuthStyle::scroll());
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);

    // Created without a parent because setWidget() hands ownership to the scroll area.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("authContent"));
    content->setAutoFillBackground(false);
    m_scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 32, 24, 20);
    column->setSpacing(0);
    column->addStretch(1);

    m_brandImage = label(QStringLiteral("authBrandImage"), content);
    m_brandImage->setFixedSize(kBrandImageSize, kBrandImageSize);
    m_brandImage->setPixmap(QPixmap(VelmoraBrand::kImageResource)
                                .scaled(kBrandImageSize * 2, kBrandImageSize * 2, Qt::KeepAspectRatio,
                                        Qt::SmoothTransformation));
    // Fits the 160 pixel pixmap into the 80 pixel label; without it the label would show just a
    // cropped part.
    m_brandImage->setScaledContents(true);
    m_brandImage->setAccessibleName(VelmoraBrand::kName);
    column->addWidget(m_brandImage, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    m_productName = label(QStringLiteral("authProductName"), content);
    m_productName->setText(VelmoraBrand::kName);
    m_productName->setFont(withLetterSpacing(m_productName->font(), 30, QFont::Black, 4));
    m_productName->setStyleSheet(KitStyle::textColour(VelmoraPalette::kOnSurface));
    column->addWidget(m_productName);
    column->addSpacing(6);

    m_caption = label(QStringLiteral("authCaption"), content);
    m_caption->setFont(withLetterSpacing(m_caption->font(), 10, QFont::Medium, 3));
    m_caption->setStyleSheet(KitStyle::textColour(VelmoraPalette::kAccent));
    column->addWidget(m_caption);
    column->addSpacing(28);

    m_card = new QFrame(content);
    m_card->setObjectName(QStringLiteral("authCard"));
    m_card->setMaximumWidth(kCardMaxWidth);
    m_card->setMinimumWidth(280);
    // The vertical size hint is the upper limit, so the card shrinks when render() hides rows and
    // the spare height goes to the stretches around it.
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    m_card->setStyleSheet(AuthStyle::card());
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(24, 24, 24, 24);
    card->setSpacing(14);
    // The card takes the width it may have, up to its maximum, centred.
    auto *row = new QHBoxLayout;
    // The factors 1, 100 and 1 let the card claim nearly the whole row until it reaches its
    // maximum. In a row 1000 wide it stops at 420 and the remaining 580 is split into 290 on each
    // side.
    row->addStretch(1);
    row->addWidget(m_card, 100);
    row->addStretch(1);
    column->addLayout(row);

    m_heading = new QLabel(m_card);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setObjectName(QStringLiteral("authHeading"));
    m_heading->setFont(withLetterSpacing(m_heading->font(), 17, QFont::Bold, 0.5));
    card->addWidget(m_heading);

    m_languageLabel = new QLabel(m_card);
    m_languageLabel->setTextFormat(Qt::PlainText);
    m_languageLabel->setObjectName(QStringLiteral("authLanguageLabel"));
    m_languageLabel->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText));
    card->addWidget(m_languageLabel);
    m_languagePicker = new LanguagePicker(m_card);
    m_languagePicker->setObjectName(QStringLiteral("authLanguagePicker"));
    m_languagePicker->setStyleSheet(AuthStyle::languagePicker());
    // The language code is stored as item data. The choice handler and render() both work with
    // that code, so the visible text and the order of entries can change freely.
    for (const AppLanguage &entry : AppLanguage::all())
        m_languagePicker->addItem(entry.flag + QStringLiteral("  ") + entry.nativeName, entry.code);
    card->addWidget(m_languagePicker);
    // The activated signal is sent for a choice by the user, not for setCurrentIndex(), so
    // render() can move the selection without starting another language change.
    connect(m_languagePicker, &QComboBox::activated, this, [this](int index) {
        m_state->selectLanguage(m_languagePicker->itemData(index).toString());
    });

    const QColor iconColour = QColor::fromRgba(VelmoraPalette::kSecondaryText);
    const qreal ratio = devicePixelRatioF();
    m_username = new QLineEdit(m_card);
    m_username->setObjectName(QStringLiteral("authUsername"));
    m_username->setPlaceholderText(AuthScreenState::Texts::usernameHint);
    m_username->addAction(QIcon(signInGlyph(SignInGlyph::Person, kFieldIconSize, iconColour, ratio)),
                          QLineEdit::LeadingPosition);
    card->addWidget(m_username);
    m_password = new QLineEdit(m_card);
    m_password->setObjectName(QStringLiteral("authPassword"));
    m_password->setPlaceholderText(AuthScreenState::Texts::passwordHint);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setStyleSheet(AuthStyle::password());
    m_password->addAction(QIcon(signInGlyph(SignInGlyph::Lock, kFieldIconSize, iconColour, ratio)),
                          QLineEdit::LeadingPosition);
    card->addWidget(m_password);
    // Done after the fields are set up; from here on a text set by the state, such as a stored
    // user name, appears in the field, and typing reaches the state.
    bind(m_username, m_state->usernameController());
    bind(m_password, m_state->passwordController());
    // The keyboard action of the name moves on; neither field submits the form by itself.
    connect(m_username, &QLineEdit::returnPressed, m_password, [this] { m_password->setFocus(Qt::TabFocusReason); });

    m_errorBanner = label(QStringLiteral("authErrorBanner"), m_card);
    m_errorBanner->setWordWrap(true);
    // Lets the user select the message with the mouse and copy it.
    m_errorBanner->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorBanner->setStyleSheet(AuthStyle::errorBanner());
    card->addWidget(m_errorBanner);

    m_progress = new BusyIndicator(32, m_card);
    card->addWidget(m_progress, 0, Qt::AlignHCenter);
    m_loadingLine = label(QStringLiteral("authLoadingLine"), m_card);
    m_loadingLine->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText));
    card->addWidget(m_loadingLine);

    m_mainButton = new QPushButton(m_card);
    m_mainButton->setObjectName(QStringLiteral("authMainButton"));
    m_mainButton->setFixedHeight(kMainButtonHeight);
    m_mainButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_mainButton->setCursor(Qt::PointingHandCursor);
    m_mainButton->setFont(withLetterSpacing(m_mainButton->font(), 11, QFont::Bold, 1.5));
    m_mainButton->setStyleSheet(AuthStyle::mainButton());
    card->addWidget(m_mainButton);
    // The button has one handler for both modes; submit() decides between signing in and
    // registering at the moment of the click.
    connect(m_mainButton, &QPushButton::clicked, this, [this] { m_state->submit(); });

    m_modeSwitch = new QPushButton(m_card);
    m_modeSwitch->setObjectName(QStringLiteral("authModeSwitch"));
    m_modeSwitch->setFlat(true);
    m_modeSwitch->setCursor(Qt::PointingHandCursor);
    m_modeSwitch->setStyleSheet(AuthStyle::modeSwitch());
    card->addWidget(m_modeSwitch, 0, Qt::AlignHCenter);
    connect(m_modeSwitch, &QPushButton::clicked, this, [this] { m_state->toggleMode(); });

    // Balances the stretch at the top, so the block in between is centred. The fixed 24 pixels
    // that follow keep the tagline clear of the card when the stretches have shrunk to nothing.
    column->addStretch(1);
    column->addSpacing(24);
    m_tagline = label(QStringLiteral("authTagline"), content);
    m_tagline->setFont(withLetterSpacing(m_tagline->font(), 8, QFont::Medium, 2.5));
    m_tagline->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText, 0.45));
    column->addWidget(m_tagline);

    // Each call links one pair, so the calls must form a chain. Hidden widgets are skipped by the
    // keyboard, so in sign-in mode the user name is the first stop of this chain.
    setTabOrder(m_languagePicker, m_username);
    setTabOrder(m_username, m_password);
    setTabOrder(m_password, m_mainButton);
    setTabOrder(m_mainButton, m_modeSwitch);
}

// Links a field and its controller in both directions, starting from the controller's text. It
// listens to textEdited, which setText() does not send, so a text coming from the controller is
// not sent back to it.
void AuthScreen::bind(QLineEdit *field, TextFieldController &controller)
{
    field->setText(controller.text());
    connect(field, &QLineEdit::textEdited, &controller, &TextFieldController::setText);
    connect(&controller, &TextFieldController::textChanged, field, [field](const QString &text) {
        // QLineEdit::setText() moves the cursor to the end. If the user types x inside "ab" and
        // the controller reports "axb", the field already holds it, and skipping the call keeps
        // the cursor after the x.
        if (field->text() != text)
            field->setText(text);
    });
}

// Copies the whole state each time instead of tracking what changed, so it may be called at any
// moment after build() and repeated without effect. The field texts are left out because bind()
// carries them.
void AuthScreen::render()
{
    const AuthScreenState &state = *m_state;
    const auto text = [this](const QString &key) { return m_state->text(key); };
    m_caption->setText(text(state.captionKey()));
    m_heading->setText(text(state.headingKey()));
    m_languageLabel->setText(text(QStringLiteral("language")));
    m_languageLabel->setVisible(state.isRegisterMode());
    m_languagePicker->setVisible(state.isRegisterMode());
    // The result is -1 when the list has no entry with this code; the picker then keeps its
    // current selection.
    const int index = m_languagePicker->findData(state.languageCode());
    if (index >= 0 && index != m_languagePicker->currentIndex()) {
        // Keeps the index change silent, since it mirrors the state and is not a choice by the
        // user.
        const QSignalBlocker blocker(m_languagePicker);
        m_languagePicker->setCurrentIndex(index);
    }

    const bool loading = state.isLoading();
    m_languagePicker->setEnabled(!loading);
    m_username->setEnabled(!loading);
    m_password->setEnabled(!loading);

    m_errorBanner->setText(state.errorText());
    // An empty message hides the banner altogether, so it leaves no blank strip in the card.
    m_errorBanner->setVisible(!state.errorText().isEmpty());

    m_progress->setVisible(loading);
    m_loadingLine->setVisible(loading);
    m_loadingLine->setText(state.loadingLine());
    // The two buttons and the busy indicator take turns: while a request runs there is nothing to
    // click that could start a second one.
    m_mainButton->setVisible(!loading);
    m_mainButton->setText(text(state.mainButtonKey()));
    m_modeSwitch->setVisible(!loading);
    m_modeSwitch->setText(state.modeSwitchText());
    m_tagline->setText(state.tagline());
}

// A new interface language does not make the state emit changed() by itself, so the texts looked
// up by key are refreshed here.
void AuthScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        render();
    QWidget::changeEvent(event);
}

// The gradient is painted on the page itself; child widgets are drawn afterwards, on top of it.
void AuthScreen::paintEvent(QPaintEvent *)
{
    paintSignInGradient(this);
}

}  // namespace quelto
