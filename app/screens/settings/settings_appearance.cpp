// The appearance choices of the settings page: the chat background, its visibility and the
// message text colour.
#include "screens/settings/settings_screen_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "base/debug_log.h"
#include "base/errors.h"
#include "platform/known_folders.h"
#include "services/storage/storage_service.h"
#include "ui/screen_host.h"

namespace quelto {
namespace {

// The longest extension kept, dot included.
constexpr int kMaxExtensionLength = 6;

// The dot after the base name matters: the copy in progress is named with a leading dot and ends
// in "-new", so it does not match and survives the clean-up of old pictures.
bool isBackgroundFile(const QString &fileName)
{
    return fileName.startsWith(SettingsScreenState::kBackgroundBaseName + QLatin1Char('.'));
}

// Writes `source` to `target`: as it is, or scaled down and re-encoded when it is larger than the
// limit on a side. Throws on failure.
void writeBackgroundCopy(const QString &source, const QString &target)
{
    QImageReader reader(source);
    // The size is asked for before decoding. A file whose size can't be told is not scaled and
    // goes through the plain copy below.
    const QSize size = reader.size();
    const int limit = SettingsScreenState::kBackgroundMaxSide;
    if (size.isValid() && (size.width() > limit || size.height() > limit)) {
        // The source's format is kept if Qt can write it, otherwise JPEG is used. It must be
        // passed to the writer explicitly, because the pending file's name has no extension to
        // derive it from.
        QByteArray format = reader.format();
        if (!QImageWriter::supportedImageFormats().contains(format))
            format = QByteArrayLiteral("jpg");
        // Re-encoding may lose the orientation stored in the file, so it is applied to the pixels
        // here. The scaled size fits a square of the limit and keeps the proportions: a picture
        // twice as wide as the limit and exactly as high ends up limit wide and half the limit
        // high.
        reader.setAutoTransform(true);
        reader.setScaledSize(size.scaled(limit, limit, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        if (image.isNull())
            throw QueltoError(ErrorKind::file, QStringLiteral("не удалось прочитать изображение: ") + reader.errorString());
        QImageWriter writer(target, format);
        writer.setQuality(SettingsScreenState::kBackgroundQuality);
        if (!writer.write(image))
            throw QueltoError(ErrorKind::file, QStringLiteral("не удалось записать изображение: ") + writer.errorString());
        return;
    }
    // QFile::copy() refuses to overwrite, so an existing target has to go first.
    QFile::remove(target);
    QFile file(source);
    if (!file.copy(target))
        throw QueltoError(ErrorKind::file, QStringLiteral("не удалось скопировать файл: ") + file.errorString());
}

}  // namespace

// Opaque colours as 0xAARRGGBB. The picker lays them out in this order and marks the one equal to
// the stored value.
const QList<QRgb> &SettingsScreenState::textColorSwatches()
{
    static const QList<QRgb> swatches{0xFFFFFFFF, 0xFF9E9E9E, 0xFF000000, 0xFFF44336, 0xFF4CAF50, 0xFF2196F3,
                                      0xFFFFEB3B, 0xFFFF9800, 0xFF9C27B0, 0xFFE91E63, 0xFF009688, 0xFF00BCD4};
    return swatches;
}

// Rounds instead of truncating, since 0.29 * 100 is slightly below 29 in floating point and would
// show as 28%. Values outside the range are clamped first, so 1.7 gives "100%".
QString SettingsScreenState::percentText(double opacity)
{
    return QString::number(int(std::lround(std::clamp(opacity, 0.0, 1.0) * 100))) + QLatin1Char('%');
}

// Takes the part from the last dot on, dot included: "photo.jpeg" gives ".jpeg" with 5 characters.
// A name without a dot, one ending in a dot, or a long tail such as ".backup1" with 8 characters
// gives ".jpg".
QString SettingsScreenState::backgroundExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension;
    if (dot >= 0 && dot < name.size() - 1)
        extension = name.mid(dot);
    if (extension.isEmpty() || extension.size() > kMaxExtensionLength)
        return QStringLiteral(".jpg");
    return extension;
}

// An empty result means there is no documents folder; copyBackgroundToAppStorage() turns that into
// an error.
QString SettingsScreenState::backgroundFolder() const
{
    const QString documents = m_env.folders.documents();
    if (documents.isEmpty())
        return QString();
    return QDir(documents).filePath(kBackgroundFolderName);
}

void SettingsScreenState::loadBackground()
{
    try {
        const std::optional<QString> path = StorageService::getBackground();
        // A stored path whose file is gone counts as no background, though the stored value is
        // left as it is. If a read throws, the fields not yet assigned keep their earlier values.
        m_backgroundPath = path && QFileInfo(*path).isFile() ? path : std::nullopt;
        m_lightWallpaperEnabled = StorageService::isLightWallpaperEnabled();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("⚠️ Фон чата не прочитан: ") + errorText(error));
    }
}

void SettingsScreenState::loadBackgroundOpacity()
{
    m_backgroundOpacity = StorageService::getBackgroundOpacity();
}

void SettingsScreenState::loadTextColor()
{
    m_textColor = StorageService::getTextColor();
}

// Storage is written first and the field follows only on success, so the page never shows a choice
// that was not stored. The choice is stored even if the page is no longer shown.
void SettingsScreenState::setLightWallpaperEnabled(bool enabled)
{
    try {
        StorageService::setLightWallpaperEnabled(enabled);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("⚠️ Переключатель фона не сохранён: ") + errorText(error));
        _changedIfShown();  // the switch shows the stored value again
        return;
    }
    if (!shown())
        return;
    m_lightWallpaperEnabled = enabled;
    Q_EMIT changed();
}

// Brings the picture into the app's folder and returns its path there, throwing on failure. The
// old picture stays untouched until the new copy has been written completely.
QString SettingsScreenState::copyBackgroundToAppStorage(const QString &sourcePath)
{
    const QString folderPath = backgroundFolder();
    if (folderPath.isEmpty())
        throw QueltoError(ErrorKind::file, QStringLiteral("папка документов недоступна"));
    QDir folder(folderPath);
    if (!folder.exists() && !folder.mkpath(QStringLiteral(".")))
        throw QueltoError(ErrorKind::file, QStringLiteral("не удалось создать папку ") + folderPath);

    // The stored picture picked again: it is already in place.
    const QFileInfo source(sourcePath);
    // Both folders are compared in canonical form, so a path through a symbolic link is recognised
    // too. The canonical path is empty for a file that does not exist; the copy below then fails
    // and reports it.
    const QString canonicalSource = source.canonicalFilePath();
    if (!canonicalSource.isEmpty() && source.canonicalPath() == QFileInfo(folderPath).canonicalFilePath()
        && isBackgroundFile(source.fileName()))
        return folder.filePath(source.fileName());

    const QString name = QUrl::fromLocalFile(sourcePath).fileName();
    const QString target = folder.filePath(kBackgroundBaseName + backgroundExtension(name));
    // Copied under a name of its own first, so the old picture goes only once the new one is whole.
    const QString pending = folder.filePath(QStringLiteral(".") + kBackgroundBaseName + QStringLiteral("-new"));
    // Clears what an interrupted earlier run may have left.
    QFile::remove(pending);
    try {
        writeBackgroundCopy(sourcePath, pending);
    } catch (...) {
        QFile::remove(pending);
        throw;
    }
    // Old pictures may have another extension than the new one, so every file with the base name
    // is removed, not just the target. This also has to come before the rename, which fails when
    // the target exists.
    const QFileInfoList old = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : old)
        if (isBackgroundFile(file.fileName()))
            QFile::remove(file.absoluteFilePath());  // a failure is ignored: the copy goes ahead
    if (!QFile::rename(pending, target)) {
        QFile::remove(pending);
        throw QueltoError(ErrorKind::file, QStringLiteral("не удалось сохранить файл ") + target);
    }
    return target;
}

QCoro::Task<void> SettingsScreenState::pickBackground()
{
    FilePickRequest pick;
    pick.kind = FilePickRequest::Kind::Image;
    QPointer<SettingsScreenState> self(this);
    const std::optional<PickedFile> picked = co_await m_host.pickFile(std::move(pick));
    // The page may have been destroyed while the picker was open, so self is tested before any
    // member is used. A cancelled pick ends here too.
    if (!self || !shown() || !picked || picked->path.isEmpty())
        co_return;
    try {
        // The order is file, stored path, then field, so a failure at either of the first two
        // steps leaves the shown background as it was.
        const QString copy = copyBackgroundToAppStorage(picked->path);
        StorageService::saveBackground(copy);
        m_backgroundPath = copy;
    } catch (const std::exception &error) {
        m_host.showSnackBar(SnackBarRequest::error(Texts::backgroundErrorPrefix + errorText(error)));
        co_return;
    }
    m_host.showSnackBar(SnackBarRequest::accent(Texts::backgroundUpdated));
    Q_EMIT changed();
}

void SettingsScreenState::removeBackground()
{
    // The path is taken before the field is reset, because the file itself is deleted as well. If
    // clearing the stored path fails, the file still goes, and loadBackground() will then treat
    // that path as no background.
    const std::optional<QString> path = m_backgroundPath;
    try {
        StorageService::removeBackground();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("⚠️ Фон чата не удалён: ") + errorText(error));
    }
    if (path && !path->isEmpty() && QFileInfo(*path).isFile())
        QFile::remove(*path);  // a failure is ignored
    if (!shown())
        return;
    m_backgroundPath.reset();
    m_host.showSnackBar(SnackBarRequest::accent(Texts::backgroundReset));
    Q_EMIT changed();
}

// Changes only the value in memory and tells the widgets, without writing to storage;
// saveBackgroundOpacity() is the one that stores it.
void SettingsScreenState::previewBackgroundOpacity(double value)
{
    m_backgroundOpacity = std::clamp(value, 0.0, 1.0);
    Q_EMIT changed();
}

void SettingsScreenState::saveBackgroundOpacity(double value)
{
    const double clamped = std::clamp(value, 0.0, 1.0);
    try {
        StorageService::saveBackgroundOpacity(clamped);
    } catch (const std::exception &error) {
        // A failed write is only logged; the page still takes the new value below.
        QUELTO_LOG(QStringLiteral("⚠️ Прозрачность фона не сохранена: ") + errorText(error));
    }
    if (!shown())
        return;
    m_backgroundOpacity = clamped;
    Q_EMIT changed();
}

QCoro::Task<void> SettingsScreenState::showTextColorPicker()
{
    DialogRequest request;
    request.name = Dialogs::textColor;
    request.title = Texts::textColorTitle;
    if (m_views.textColorPicker)
        request.build = m_views.textColorPicker(m_textColor);
    QPointer<SettingsScreenState> self(this);
    const QVariant answer = co_await m_host.showDialog(std::move(request));
    bool ok = false;
    // A dismissed dialog gives an invalid answer and a non-numeric one clears ok; both leave the
    // colour alone. A 64-bit number is needed because opaque colours exceed a signed 32-bit int:
    // 0xFFFFFFFF is 4294967295.
    const qint64 value = answer.toLongLong(&ok);
    if (!self || !answer.isValid() || !ok)
        co_return;
    try {
        StorageService::saveTextColor(value);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("⚠️ Цвет текста не сохранён: ") + errorText(error));
        co_return;
    }
    if (!shown())
        co_return;
    m_textColor = value;
    Q_EMIT changed();
}

}  // namespace quelto
