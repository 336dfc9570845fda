/*
 * Lays out the settings page once, then rewrites the same widgets from SettingsScreenState
 * whenever the state reports a change or the interface language changes. Clicks go the other way:
 * a row calls an action of the state, the state updates its fields and signals, and render()
 * copies them back. The switches and the slider are written with their signals blocked, so drawing
 * is not taken for a choice by the user. The state must exist before the layout is built, because
 * the layout connects to it and draws from it. The preview strip keeps its decoded picture between
 * draws and paints it at the chosen visibility.
 */
#include "screens/settings/settings_screen.h"

#include "base/detach.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/settings/settings_widgets.h"
#include "screens/settings/support_card.h"
#include "services/language/app_language.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/settings_style.h"
#include "theme/velmora_palette.h"
#include "ui/avatar_widget.h"

#include <cmath>
#include "widgets/plain_text.h"

namespace quelto {
namespace {

// A picked avatar file as a picture, read no larger than the avatar decoder would take.
QImage readAvatarFile(const QString &path)
{
    // The size is read first, so a large picture can be scaled while it is decoded instead of
    // afterwards. The longer side is brought to the limit and the proportions stay: with a limit
    // of 1000, a 4000 by 2000 picture would come out as 1000 by 500. A file that cannot be read
    // gives a null image.
    QImageReader reader(path);
    const QSize size = reader.size();
    const int limit = AvatarDecodeLimits{}.maxDimension;
    if (size.isValid() && (size.width() > limit || size.height() > limit))
        reader.setScaledSize(size.scaled(limit, limit, Qt::KeepAspectRatio));
    return reader.read();
}

// Makes a wrapping secondary line of the page; it stays without text until render() fills it.
QLabel *captionLabel(const QString &objectName, QWidget *parent, int pixelSize = SettingsStyle::kCaptionPixelSize)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setStyleSheet(KitStyle::text(VelmoraPalette::kSecondaryText, pixelSize));
    return label;
}

}  // namespace

SettingsScreen::SettingsScreen(const QString &username, std::function<void()> onLogout,
                               SettingsEnvironment environment, QWidget *parent)
    : QWidget(parent), m_ownHost(std::make_unique<WidgetScreenHost>(this))
{
    // The state keeps a reference to the host, so m_ownHost is made first, in the initializer
    // list, and must be destroyed after the state.
    m_state = std::make_unique<SettingsScreenState>(username, std::move(onLogout), environment, *m_ownHost,
                                                    views(*m_ownHost, environment));
    build();
}

// Here m_ownHost stays null. The caller's host is held by reference and has to outlive this page.
SettingsScreen::SettingsScreen(const QString &username, std::function<void()> onLogout,
                               SettingsEnvironment environment, ScreenHost &host, QWidget *parent)
    : QWidget(parent)
{
    m_state = std::make_unique<SettingsScreenState>(username, std::move(onLogout), environment, host,
                                                    views(host, environment));
    build();
}

SettingsScreen::~SettingsScreen()
{
    // The state goes first: it still names the host while it takes its handler away.
    m_state.reset();
}

// Runs once, from either constructor, after m_state is set. Widgets get their places and
// connections here; nearly all their texts come from render(), so that a language change can
// replace them.
void SettingsScreen::build()
{
    setObjectName(QStringLiteral("settingsScreen"));
    // A subclass of QWidget does not paint a style sheet background by itself; this attribute
    // makes it do so.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(SettingsStyle::page());
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("settingsTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFixedHeight(56);
    m_title->setStyleSheet(SettingsStyle::titleBar());
    root->addWidget(m_title);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settingsScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("settingsContent"));
    content->setMaximumWidth(SettingsStyle::kPageMaxWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 20, 12, 28);
    column->setSpacing(2);

    // The avatar with its camera badge, the upload line, the name.
    auto *avatarBox = new QWidget(content);
    // The box has no layout: the avatar fills it and the badge is placed by hand. The badge is
    // created after the avatar, which puts it on top.
    avatarBox->setFixedSize(SettingsStyle::kAvatarDiameter, SettingsStyle::kAvatarDiameter);
    m_avatar = new AvatarWidget(avatarBox, SettingsStyle::kAvatarDiameter);
    m_avatar->setObjectName(QStringLiteral("settingsAvatar"));
    m_avatar->setCursor(Qt::PointingHandCursor);
    // AvatarWidget's mouse releases are caught in eventFilter(), so a click on the picture opens
    // the same actions as the badge.
    m_avatar->installEventFilter(this);
    m_avatarBadge = new QToolButton(avatarBox);
    m_avatarBadge->setObjectName(QStringLiteral("settingsAvatarBadge"));
    m_avatarBadge->setCursor(Qt::PointingHandCursor);
    const int badge = SettingsStyle::kAvatarBadgeSize;
    // Puts the badge in the lower right corner. A badge of 30 on an avatar of 100 would start at
    // 70, 70.
    m_avatarBadge->setGeometry(SettingsStyle::kAvatarDiameter - badge, SettingsStyle::kAvatarDiameter - badge, badge, badge);
    m_avatarBadge->setIcon(materialIcon(QStringLiteral("photo_camera"), 16, QColor(VelmoraPalette::kOnAccent)));
    m_avatarBadge->setStyleSheet(SettingsStyle::avatarBadge());
    // The action is a coroutine and a click handler cannot await it, so the task is handed to
    // detach(). The other rows whose action waits do the same.
    connect(m_avatarBadge, &QToolButton::clicked, this, [this] { detach(m_state->showAvatarActions()); });
    column->addWidget(avatarBox, 0, Qt::AlignHCenter);
    m_uploading = captionLabel(QStringLiteral("settingsUploading"), content);
    m_uploading->setAlignment(Qt::AlignCenter);
    column->addWidget(m_uploading);
    column->addSpacing(8);
    m_name = new QLabel(content);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setObjectName(QStringLiteral("settingsName"));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setStyleSheet(KitStyle::text(VelmoraPalette::kOnSurface, SettingsStyle::kNamePixelSize, SettingsStyle::kBoldWeight));
    column->addWidget(m_name);
    m_changePhoto = captionLabel(QStringLiteral("settingsChangePhoto"), content);
    m_changePhoto->setAlignment(Qt::AlignCenter);
    column->addWidget(m_changePhoto);

    // Adds an empty section heading and files it under its key. render() looks the labels up by
    // the same keys and uses the result without a null check, so a key renamed or dropped here
    // must be changed there too.
    const auto heading = [&](const QString &key) {
        QLabel *label = settingsHeading(QStringLiteral("heading-") + key, content);
        m_headings.insert(key, label);
        column->addWidget(label);
    };

    heading(QStringLiteral("profile"));
    m_profile = new SettingsEntry(QStringLiteral("settingsProfile"), QStringLiteral("badge"), content);
    connect(m_profile, &SettingsEntry::clicked, this, [this] { detach(m_state->editProfile()); });
    column->addWidget(m_profile);

    heading(QStringLiteral("supportSection"));
    m_support = new VelmoraSupportTile(content);
    connect(m_support, &VelmoraSupportTile::clicked, this, [this] { detach(m_state->showSupportDialog()); });
    column->addWidget(m_support);

    heading(QStringLiteral("languageSection"));
    m_language = new SettingsEntry(QStringLiteral("settingsLanguage"), QStringLiteral("language"), content);
    connect(m_language, &SettingsEntry::clicked, this, [this] { detach(m_state->showLanguagePicker()); });
    column->addWidget(m_language);

    heading(QStringLiteral("securitySection"));
    m_e2ee = new SettingsEntry(QStringLiteral("settingsE2ee"), QStringLiteral("lock"), content, true);
    // Listens to clicked, which a call of setChecked() does not emit, so encryption changes on the
    // user's action alone. The box flips at the click; the next render() sets it back to whatever
    // the state holds.
    connect(m_e2ee->toggle(), &QCheckBox::clicked, this, [this](bool checked) { detach(m_state->changeE2ee(checked)); });
    column->addWidget(m_e2ee);
    m_e2eeProgress = new QProgressBar(content);
    m_e2eeProgress->setObjectName(QStringLiteral("settingsE2eeProgress"));
    // Equal minimum and maximum turn the bar into a busy indicator, as the length of the change is
    // not known.
    m_e2eeProgress->setRange(0, 0);
    m_e2eeProgress->setTextVisible(false);
    m_e2eeProgress->setFixedHeight(2);
    column->addWidget(m_e2eeProgress);

    heading(QStringLiteral("appearance"));
    buildAppearance(content, column);

    column->addSpacing(10);
    auto *divider = new QWidget(content);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(KitStyle::ground(VelmoraPalette::kOutline));
    column->addWidget(divider);
    heading(QStringLiteral("account"));
    m_account = new SettingsEntry(QStringLiteral("settingsAccount"), QStringLiteral("person"), content);
    // No click is connected to this row, so it gets the plain arrow.
    m_account->setCursor(Qt::ArrowCursor);
    column->addWidget(m_account);
    m_signOut = new SettingsEntry(QStringLiteral("settingsSignOut"), QStringLiteral("logout"), content);
    m_signOut->setDanger(true);
    connect(m_signOut, &SettingsEntry::clicked, this, [this] { m_state->logout(); });
    column->addWidget(m_signOut);
    column->addStretch(1);

    // The scroll area stretches its widget to the viewport, but the column has a maximum width.
    // This outer widget takes the full width, and its layout centres the column inside it.
    auto *centre = new QWidget(m_scroll);
    // The same object name as the column, so a style rule for that name matches both.
    centre->setObjectName(QStringLiteral("settingsContent"));
    auto *centred = new QHBoxLayout(centre);
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addWidget(content);
    m_scroll->setWidget(centre);
    root->addWidget(m_scroll, 1);

    // Connected before start() runs, because start() emits changed while it is still inside this
    // call.
    connect(m_state.get(), &SettingsScreenState::changed, this, &SettingsScreen::render);
    connect(&m_state->environment().language, &AppLanguageService::languageChanged, this, &SettingsScreen::render);
    // Draws the defaults first, so the page has its texts before anything is loaded. start() then
    // runs up to its first wait and continues later.
    render();
    detach(m_state->start());
}

// Adds the appearance rows to the column that build() is filling, at the place where it is called.
// The order of the calls here is the order on the page.
void SettingsScreen::buildAppearance(QWidget *content, QVBoxLayout *column)
{
    m_theme = new SettingsEntry(QStringLiteral("settingsTheme"), QStringLiteral("light_mode"), content);
    m_theme->setCursor(Qt::ArrowCursor);
    column->addWidget(m_theme);
    m_wallpaper = new SettingsEntry(QStringLiteral("settingsWallpaper"), QStringLiteral("image"), content, true);
    // Listens to toggled, which setChecked() emits as well. That is why render() has to block the
    // switch's signals when it sets it.
    connect(m_wallpaper->toggle(), &QCheckBox::toggled, this, [this](bool on) { m_state->setLightWallpaperEnabled(on); });
    column->addWidget(m_wallpaper);
    m_background = new SettingsEntry(QStringLiteral("settingsBackground"), QStringLiteral("wallpaper"), content);
    connect(m_background, &SettingsEntry::clicked, this, [this] { detach(m_state->pickBackground()); });
    column->addWidget(m_background);
    m_preview = new BackgroundPreview(content);
    column->addWidget(m_preview);

    auto *line = new QWidget(content);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(16, 10, 16, 0);
    auto *icon = new QLabel(line);
    icon->setTextFormat(Qt::PlainText);
    icon->setPixmap(IconFont::instance().pixmap(QStringLiteral("opacity"), 20, QColor(VelmoraPalette::kAccent)));
    row->addWidget(icon);
    m_opacityLabel = new QLabel(line);
    m_opacityLabel->setTextFormat(Qt::PlainText);
    m_opacityLabel->setObjectName(QStringLiteral("settingsOpacityLabel"));
    m_opacityLabel->setStyleSheet(KitStyle::text(VelmoraPalette::kOnSurface, SettingsStyle::kBodyPixelSize));
    row->addWidget(m_opacityLabel, 1);
    column->addWidget(line);
    m_slider = new QSlider(Qt::Horizontal, content);
    m_slider->setObjectName(QStringLiteral("settingsOpacitySlider"));
    // Whole steps from 0 to 20, each worth 0.05 of visibility; step 7 is the default of 0.35.
    m_slider->setRange(0, SettingsScreenState::kOpacitySteps);
    m_slider->setPageStep(1);
    m_slider->setContentsMargins(16, 0, 16, 0);
    m_slider->setStyleSheet(SettingsStyle::textSizeSlider());
    // While dragged the page follows; the value is stored when the drag ends (or at once for a
    // change by keyboard or wheel).
    connect(m_slider, &QSlider::valueChanged, this, [this](int step) {
        const double value = double(step) / SettingsScreenState::kOpacitySteps;
        // Dragging emits a change at every step, and those are previewed without storing.
        // Otherwise a step is saved unless it equals the current value; the tolerance of 1e-9
        // absorbs rounding in the division. Going from step 7 to 8 by keyboard compares 0.40 with
        // 0.35 and saves.
        if (m_slider->isSliderDown())
            m_state->previewBackgroundOpacity(value);
        else if (std::abs(value - m_state->backgroundOpacity()) > 1e-9)
            m_state->saveBackgroundOpacity(value);
    });
    // Letting go of the handle does not change the value, so valueChanged stays silent and the
    // final step has to be stored here.
    connect(m_slider, &QSlider::sliderReleased, this,
            [this] { m_state->saveBackgroundOpacity(double(m_slider->value()) / SettingsScreenState::kOpacitySteps); });
    column->addWidget(m_slider);
    m_opacityCaption = captionLabel(QStringLiteral("settingsOpacityCaption"), content, 11);
    m_opacityCaption->setContentsMargins(16, 0, 16, 6);
    column->addWidget(m_opacityCaption);
    m_reset = new SettingsEntry(QStringLiteral("settingsResetBackground"), QStringLiteral("restart_alt"), content);
    connect(m_reset, &SettingsEntry::clicked, this, [this] { m_state->removeBackground(); });
    column->addWidget(m_reset);
    m_textColor = new SettingsEntry(QStringLiteral("settingsTextColor"), QStringLiteral("format_color_text"), content);
    connect(m_textColor, &SettingsEntry::clicked, this, [this] { detach(m_state->showTextColorPicker()); });
    column->addWidget(m_textColor);
}

// Copies the whole state into the widgets. It can run at any time after build() and as often as
// needed: the avatar and the preview picture are decoded again only when their source changes.
void SettingsScreen::render()
{
    const SettingsScreenState &s = *m_state;
    // Looks up an interface text by its key, hiding QObject::tr inside this method. Keys are plain
    // Latin-1 literals.
    const auto tr = [&s](const char *key) { return s.uiText(QString::fromLatin1(key)); };
    m_title->setText(tr("settings"));

    // The avatar: the file just picked, else the stored text decoded as Base64, else the initial.
    m_avatar->setName(s.username());
    const std::optional<QString> file = s.avatarFile();
    const QString shown = file ? *file : s.avatar().value_or(QString());
    // The flag is compared too, because the same string could be a file path or stored text, which
    // are shown in different ways. On the first draw without an avatar the empty text equals the
    // initial m_shownAvatar, so the widget keeps the look it was created with.
    if (shown != m_shownAvatar || bool(file) != m_shownAvatarIsFile) {
        m_shownAvatar = shown;
        m_shownAvatarIsFile = bool(file);
        if (file)
            m_avatar->setImage(readAvatarFile(*file));
        else
            m_avatar->setAvatarText(shown);
    }
    m_uploading->setText(SettingsScreenState::Texts::uploadingAvatar);
    m_uploading->setVisible(s.isUploadingAvatar());
    m_name->setText(s.username());
    m_changePhoto->setText(tr("changePhoto"));

    // This heading has a fixed text; its key serves only to find the label.
    m_headings.value(QStringLiteral("profile"))->setText(SettingsScreenState::Texts::profileSection);
    // For these headings the key of the label is also the key of its text.
    for (const QString &key : {QStringLiteral("supportSection"), QStringLiteral("languageSection"),
                               QStringLiteral("securitySection"), QStringLiteral("appearance"), QStringLiteral("account")})
        m_headings.value(key)->setText(s.uiText(key));
    m_profile->setTexts(SettingsScreenState::Texts::fillProfile, s.profileSubtitle());
    m_support->setTexts(tr("supportVelmora"), tr("supportSubtitle"));
    m_language->setTexts(tr("language"), s.languageName());

    m_e2ee->setTexts(tr("e2eeTitle"), tr(s.e2eeEnabled() ? "e2eeOnSubtitle" : "e2eeOffSubtitle"));
    {
        const QSignalBlocker quiet(m_e2ee->toggle());
        m_e2ee->toggle()->setChecked(s.e2eeEnabled());
    }
    // While a change is running, the row and its switch are disabled and the busy bar shows, so a
    // second change cannot be started from here.
    m_e2ee->toggle()->setEnabled(!s.isChangingE2ee());
    m_e2ee->setEnabled(!s.isChangingE2ee());
    m_e2eeProgress->setVisible(s.isChangingE2ee());

    m_theme->setTexts(SettingsScreenState::Texts::themeTitle, tr("themeSubtitle"));
    m_wallpaper->setTexts(tr("wallpaperToggle"), tr("wallpaperToggleSubtitle"));
    {
        // Without the blocker, setting the box would emit toggled and call
        // setLightWallpaperEnabled() in the middle of drawing.
        const QSignalBlocker quiet(m_wallpaper->toggle());
        m_wallpaper->toggle()->setChecked(s.lightWallpaperEnabled());
    }
    // Decided by the stored path, not by whether the file can be decoded.
    const bool picture = s.backgroundPath().has_value();
    m_background->setTexts(tr("chatBackground"), tr(picture ? "galleryPhoto" : "blueGoldTheme"));
    m_preview->setPicture(s.backgroundPath().value_or(QString()), s.backgroundOpacity(),
                          picture ? tr("preview") : tr("blueGoldTheme"));
    const QString percent = SettingsScreenState::percentText(s.backgroundOpacity());
    m_opacityLabel->setText(tr("backgroundVisibility") + QStringLiteral("  ") + percent);
    m_slider->setToolTip(plainToolTip(percent));
    // During a drag the handle is left to the user. Otherwise it goes to the nearest step: a
    // stored 0.37 gives 7.4 and so step 7. With signals on, the slider's handler would then see
    // 0.35 instead of 0.37 and save it over the stored value.
    if (!m_slider->isSliderDown()) {
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(int(std::lround(s.backgroundOpacity() * SettingsScreenState::kOpacitySteps)));
    }
    m_opacityCaption->setText(tr("backgroundScale"));
    m_reset->setTexts(tr("defaultBackground"), tr("restoreBlueBackground"));
    m_reset->setVisible(picture);
    m_textColor->setTexts(tr("textColor"), tr("chooseTextColor"));

    m_account->setTexts(s.username(), tr("currentAccount"));
    m_signOut->setTexts(tr("logout"), QString());
}

// Takes the release of any mouse button over the avatar and returns true, so AvatarWidget itself
// does not receive it. Other events go on as usual.
bool SettingsScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_avatar && event->type() == QEvent::MouseButtonRelease) {
        detach(m_state->showAvatarActions());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- the preview ---

BackgroundPreview::BackgroundPreview(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsPreview"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(SettingsStyle::kDefaultPreviewHeight);
}

// Called at every render(), also for each step of a slider drag, so the file is decoded only when
// the path differs from the last one. Visibility and label cost just a repaint.
void BackgroundPreview::setPicture(const QString &picturePath, double opacity, const QString &label)
{
    if (picturePath != m_path) {
        m_path = picturePath;
        // Dropped before reading, so a file that fails to load does not leave the previous picture
        // on show.
        m_picture = QImage();
        if (!picturePath.isEmpty()) {
            QImageReader reader(picturePath);
            // Applies the orientation stored in the file, so photographs appear upright.
            reader.setAutoTransform(true);
            const QSize size = reader.size();
            const int limit = SettingsScreenState::kBackgroundMaxSide;
            // A 4000 by 3000 picture is read as 2000 by 1500. Scaling comes before the rotation,
            // but the limit is the same for both sides, so a turned picture fits as well.
            if (size.isValid() && (size.width() > limit || size.height() > limit))
                reader.setScaledSize(size.scaled(limit, limit, Qt::KeepAspectRatio));
            m_picture = reader.read();
        }
    }
    m_opacity = opacity;
    m_label = label;
    // Follows the decoded picture rather than the path: an unreadable file gets the height of the
    // theme's box, which is also what paintEvent() then draws.
    setFixedHeight(m_picture.isNull() ? SettingsStyle::kDefaultPreviewHeight : SettingsStyle::kPreviewHeight);
    // Needed even when the height stays the same, since the visibility or the label may have
    // changed.
    update();
}

// Paints one of two looks inside a rounded clip: the gradient with icon and label when there is no
// picture, or the picture with its label on a chip.
void BackgroundPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = QRectF(rect()).adjusted(12, 4, -12, -4);
    QPainterPath clip;
    clip.addRoundedRect(area, SettingsStyle::kPreviewRadius, SettingsStyle::kPreviewRadius);
    painter.setClipPath(clip);
    QFont labelFont = font();
    if (m_picture.isNull()) {
        QLinearGradient fill(area.topLeft(), area.bottomRight());
        fill.setColorAt(0, QColor(SettingsStyle::kPreviewGradientTop));
        fill.setColorAt(1, QColor(SettingsStyle::kPreviewGradientBottom));
        painter.fillRect(area, fill);
        // The icon is 28 square, 18 from the left edge and centred in height. It ends at 46, and
        // the label starts at 58, which leaves a gap of 12.
        IconFont::instance().paint(painter, QStringLiteral("local_fire_department"),
                                   QRectF(area.left() + 18, area.center().y() - 14, 28, 28), QColor(VelmoraPalette::kAccent));
        labelFont.setPixelSize(14);
        labelFont.setBold(true);
        painter.setFont(labelFont);
        painter.setPen(QColor(VelmoraPalette::kOnSurface));
        painter.drawText(area.adjusted(58, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, m_label);
        return;
    }
    // The ground is painted opaque first, so the picture blends with it: at a visibility of 0.35
    // the ground makes up the other 65 percent.
    painter.fillRect(area, QColor(VelmoraPalette::kBackground));
    // Scaled to cover the strip, centred.
    const QSizeF cover = QSizeF(m_picture.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
    // For an area of 400 by 100, a 2000 by 1500 picture is scaled to 400 by 300. The target then
    // reaches 100 beyond the area above and below, and the clip cuts that off.
    const QRectF target(area.center().x() - cover.width() / 2, area.center().y() - cover.height() / 2, cover.width(),
                        cover.height());
    painter.setOpacity(m_opacity);
    painter.drawImage(target, m_picture);
    // Back to full opacity, or the chip and its label would fade with the picture.
    painter.setOpacity(1.0);
    labelFont.setPixelSize(11);
    labelFont.setBold(true);
    painter.setFont(labelFont);
    // The chip follows the width of the text, measured in the font set just above, with 9 to spare
    // on either side. It is 22 high and starts 30 above the bottom edge, so 8 stay free below it.
    const QRectF chip(area.left() + 10, area.bottom() - 30, QFontMetrics(labelFont).horizontalAdvance(m_label) + 18, 22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(VelmoraPalette::kScrim));
    painter.drawRoundedRect(chip, SettingsStyle::kPreviewChipRadius, SettingsStyle::kPreviewChipRadius);
    painter.setPen(QColor(VelmoraPalette::kOnSurface));
    painter.drawText(chip, Qt::AlignCenter, m_label);
}

}  // namespace quelto
