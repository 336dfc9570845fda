#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "screens/settings/settings_screen_state.h"
#include "ui/widget_screen_host.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QScrollArea;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace quelto {

class AvatarWidget;
class BackgroundPreview;
class SettingsEntry;
class VelmoraSupportTile;

// The settings section of the conversation list: one scrolling page with the avatar and name, the
// profile, the support tile, the interface language, the encryption switch, the appearance of
// conversations and the account with its sign-out. It draws its state and re-renders in place when
// the interface language changes.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    SettingsScreen(const QString &username, std::function<void()> onLogout,
                   SettingsEnvironment environment = SettingsEnvironment::standard(), QWidget *parent = nullptr);
    // With a host of the caller's (tests).
    SettingsScreen(const QString &username, std::function<void()> onLogout, SettingsEnvironment environment,
                   ScreenHost &host, QWidget *parent = nullptr);
    ~SettingsScreen() override;

    SettingsScreenState &state() { return *m_state; }
    // The widgets of the dialogs the page opens, as the state asks for them.
    static SettingsViews views(ScreenHost &host, const SettingsEnvironment &environment);

    QLabel *titleLabel() const { return m_title; }
    AvatarWidget *avatar() const { return m_avatar; }
    QLabel *uploadLine() const { return m_uploading; }
    QLabel *nameLabel() const { return m_name; }
    SettingsEntry *profileEntry() const { return m_profile; }
    VelmoraSupportTile *supportTile() const { return m_support; }
    SettingsEntry *languageEntry() const { return m_language; }
    SettingsEntry *e2eeEntry() const { return m_e2ee; }
    QProgressBar *e2eeProgress() const { return m_e2eeProgress; }
    SettingsEntry *wallpaperEntry() const { return m_wallpaper; }
    SettingsEntry *backgroundEntry() const { return m_background; }
    BackgroundPreview *preview() const { return m_preview; }
    QLabel *opacityLabel() const { return m_opacityLabel; }
    QSlider *opacitySlider() const { return m_slider; }
    SettingsEntry *resetEntry() const { return m_reset; }
    SettingsEntry *textColorEntry() const { return m_textColor; }
    SettingsEntry *signOutEntry() const { return m_signOut; }

    // Draws the state now.
    void render();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void buildAppearance(QWidget *content, QVBoxLayout *column);

    std::unique_ptr<WidgetScreenHost> m_ownHost;
    std::unique_ptr<SettingsScreenState> m_state;
    QHash<QString, QLabel *> m_headings;

    QScrollArea *m_scroll = nullptr;
    QLabel *m_title = nullptr;
    AvatarWidget *m_avatar = nullptr;
    QToolButton *m_avatarBadge = nullptr;
    QLabel *m_uploading = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_changePhoto = nullptr;
    SettingsEntry *m_profile = nullptr;
    VelmoraSupportTile *m_support = nullptr;
    SettingsEntry *m_language = nullptr;
    SettingsEntry *m_e2ee = nullptr;
    QProgressBar *m_e2eeProgress = nullptr;
    SettingsEntry *m_theme = nullptr;
    SettingsEntry *m_wallpaper = nullptr;
    SettingsEntry *m_background = nullptr;
    BackgroundPreview *m_preview = nullptr;
    QLabel *m_opacityLabel = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_opacityCaption = nullptr;
    SettingsEntry *m_reset = nullptr;
    SettingsEntry *m_textColor = nullptr;
    SettingsEntry *m_account = nullptr;
    SettingsEntry *m_signOut = nullptr;
    QString m_shownAvatar;
    bool m_shownAvatarIsFile = false;
};

// The appearance preview: the picture scaled to cover the strip at the chosen visibility over the
// theme's dark blue with a "preview" label, or the theme's gradient without a picture.
class BackgroundPreview : public QWidget {
    Q_OBJECT
public:
    explicit BackgroundPreview(QWidget *parent = nullptr);
    // An empty path: the theme's box.
    void setPicture(const QString &picturePath, double opacity, const QString &label);
    bool hasPicture() const { return !m_picture.isNull(); }
    double opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_path;
    QImage m_picture;
    double m_opacity = 0.35;
    QString m_label;
};

}  // namespace quelto
