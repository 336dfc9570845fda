#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QRgb>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "screens/settings/settings_environment.h"
#include "ui/requests.h"

namespace quelto {

class FrameEnvelope;
class ScreenHost;

// The contents of the settings page's dialogs, made by the widgets (the state builds no widget).
// Each gives the builder of a dialog's content; an unset one gives an empty builder (tests answer
// the dialog themselves).
struct SettingsViews {
    // The profile form over {"statusText", "about", "region"}; closes with the edited map on
    // saving and with an invalid value on cancelling.
    std::function<ContentBuilder(const QVariantMap &profile)> profileForm;
    // The language list; closes with the chosen code.
    std::function<ContentBuilder(const QString &currentCode)> languageList;
    // The support card.
    std::function<ContentBuilder()> supportCard;
    // The text-colour swatches; closes with the chosen ARGB value (qint64).
    std::function<ContentBuilder(qint64 current)> textColorPicker;
};

// The settings page without its widgets: the signed-in user's avatar, profile, interface language,
// device encryption switch, the appearance of conversations and signing out. Every step that
// waits checks afterwards that the page is still shown before it touches its fields.
class SettingsScreenState : public QObject {
    Q_OBJECT
public:
    // Texts that do not follow the interface language.
    struct Texts {
        static inline const QString profileTitle = QStringLiteral("Профиль");
        static inline const QString profileSection = QStringLiteral("Профиль");
        static inline const QString fillProfile = QStringLiteral("Заполнить профиль");
        static inline const QString emptyProfile = QStringLiteral("Статус, о себе и регион");
        static inline const QString statusLabel = QStringLiteral("Статус");
        static inline const QString statusHint = QStringLiteral("Например: Сила в людях");
        static inline const QString aboutLabel = QStringLiteral("О себе");
        static inline const QString regionLabel = QStringLiteral("Регион");
        static inline const QString cancel = QStringLiteral("Отмена");
        static inline const QString save = QStringLiteral("Сохранить");
        static inline const QString uploadingAvatar = QStringLiteral("Загрузка аватарки...");
        static inline const QString avatarUpdated = QStringLiteral("Аватарка обновлена");
        static inline const QString avatarDeleted = QStringLiteral("Аватарка удалена");
        static inline const QString errorPrefix = QStringLiteral("Ошибка: ");
        static inline const QString deleteErrorPrefix = QStringLiteral("Ошибка удаления: ");
        static inline const QString themeTitle = QStringLiteral("QUELTO · BLUE GOLD");
        static inline const QString backgroundUpdated = QStringLiteral("Фон обновлён");
        static inline const QString backgroundReset = QStringLiteral("Включён стандартный фон");
        static inline const QString backgroundErrorPrefix = QStringLiteral("Ошибка выбора фона: ");
        static inline const QString textColorTitle = QStringLiteral("Выберите цвет текста");
    };
    // Names of the dialogs the state asks its host for.
    struct Dialogs {
        static inline const QString profile = QStringLiteral("profile");
        static inline const QString language = QStringLiteral("language");
        static inline const QString support = QStringLiteral("support");
        static inline const QString textColor = QStringLiteral("textColor");
    };
    // The longest texts of the profile form.
    static constexpr int kStatusMaxLength = 80;
    static constexpr int kAboutMaxLength = 160;
    static constexpr int kRegionMaxLength = 80;
    // The support dialog is this wide and takes this share of the window's height.
    static constexpr int kSupportDialogWidth = 420;
    static constexpr int kDialogSideMargin = 24;
    static constexpr double kSupportDialogHeightFraction = 0.68;
    // The background slider's steps between 0 and 1.
    static constexpr int kOpacitySteps = 20;
    // A chosen background larger than this on a side is scaled down and re-encoded.
    static constexpr int kBackgroundMaxSide = 2000;
    static constexpr int kBackgroundQuality = 90;
    inline static const QString kBackgroundFolderName = QStringLiteral("velmora_media");
    inline static const QString kBackgroundBaseName = QStringLiteral("chat_background");

    // The text colours offered, in order: white, grey, black and the 500 shades of the palette.
    static const QList<QRgb> &textColorSwatches();

    SettingsScreenState(QString username, std::function<void()> onLogout, SettingsEnvironment environment,
                        ScreenHost &host, SettingsViews views = {}, QObject *parent = nullptr);
    ~SettingsScreenState() override;

    // Opening the page: loads the avatar, the appearance and the encryption switch, listens for
    // profile frames and asks the server for the profile.
    QCoro::Task<void> start();

    const QString &username() const { return m_username; }
    const SettingsEnvironment &environment() const { return m_env; }
    const std::optional<QString> &avatar() const { return m_avatar; }
    // The file to show as the avatar: only the picture this page has just picked, while it is
    // still the avatar. A stored avatar text is never opened as a path (the server writes it too).
    std::optional<QString> avatarFile() const;
    bool isUploadingAvatar() const { return m_isUploadingAvatar; }
    bool e2eeEnabled() const { return m_e2eeEnabled; }
    bool isChangingE2ee() const { return m_isChangingE2ee; }
    const QString &about() const { return m_about; }
    const QString &region() const { return m_region; }
    const QString &statusText() const { return m_statusText; }
    // The profile entry's second line.
    QString profileSubtitle() const;
    // The native name of the current interface language.
    QString languageName() const;
    QString uiText(const QString &key) const;

    const std::optional<QString> &backgroundPath() const { return m_backgroundPath; }
    bool lightWallpaperEnabled() const { return m_lightWallpaperEnabled; }
    double backgroundOpacity() const { return m_backgroundOpacity; }
    qint64 textColor() const { return m_textColor; }
    // round(opacity × 100) followed by "%".
    static QString percentText(double opacity);
    // The extension the copied background gets for a picked file named `name`.
    static QString backgroundExtension(const QString &name);
    // The folder of the chat background.
    QString backgroundFolder() const;

    // --- actions ---
    QCoro::Task<void> showAvatarActions();
    QCoro::Task<void> pickAvatar();
    QCoro::Task<void> deleteAvatar();
    QCoro::Task<void> editProfile();
    QCoro::Task<void> showLanguagePicker();
    QCoro::Task<void> changeE2ee(bool value);
    QCoro::Task<void> showSupportDialog();
    void logout();
    void handleProfileMessage(const FrameEnvelope &frame);

    void loadBackground();
    void loadBackgroundOpacity();
    void loadTextColor();
    void setLightWallpaperEnabled(bool enabled);
    QCoro::Task<void> pickBackground();
    // Copies the picture into the background folder and gives the copy's path; throws when it
    // cannot. Picking the stored file itself gives its path and deletes nothing.
    QString copyBackgroundToAppStorage(const QString &sourcePath);
    void removeBackground();
    // While the slider is dragged: the page follows, nothing is stored.
    void previewBackgroundOpacity(double value);
    // When the drag ends.
    void saveBackgroundOpacity(double value);
    QCoro::Task<void> showTextColorPicker();

Q_SIGNALS:
    void changed();

private:
    bool shown() const;
    void _changedIfShown();

    QString m_username;
    std::function<void()> m_onLogout;
    SettingsEnvironment m_env;
    ScreenHost &m_host;
    SettingsViews m_views;
    bool m_listening = false;

    std::optional<QString> m_avatar;
    std::optional<QString> m_pickedAvatarPath;
    bool m_isUploadingAvatar = false;
    bool m_e2eeEnabled = false;
    bool m_isChangingE2ee = false;
    QString m_about;
    QString m_region;
    QString m_statusText;

    std::optional<QString> m_backgroundPath;
    bool m_lightWallpaperEnabled = false;
    double m_backgroundOpacity = 0.35;
    qint64 m_textColor = 0xFFFFFFFFLL;
};

}  // namespace quelto
