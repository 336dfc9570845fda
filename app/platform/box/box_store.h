#pragma once

#include "platform/box/box.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace quelto::box {

// Opens named boxes in one folder and keeps them open until closed. Box names are lower-cased;
// a box named N lives in the files N.box (its frames), N.boxc (present only while a compaction
// runs), N.lock (held locked while the box is open, so a second process cannot open it) and
// N.boxi (where its large lists end, rebuilt whenever it is missing or outdated).
class BoxStore {
public:
    static constexpr QLatin1String kBoxExtension{".box"};
    static constexpr QLatin1String kCompactionExtension{".boxc"};
    static constexpr QLatin1String kLockExtension{".lock"};
    // Where the last elements of the box's large lists lie (see Box), so that opening need not read them.
    static constexpr QLatin1String kTailIndexExtension{".boxi"};

    BoxStore() = default;
    explicit BoxStore(QString folder) : m_folder(std::move(folder)) {}
    ~BoxStore();
    BoxStore(const BoxStore &) = delete;
    BoxStore &operator=(const BoxStore &) = delete;

    // The process-wide store; point it at its folder with setFolder before opening boxes.
    static BoxStore &instance();

    // Changing the folder closes every open box first.
    void setFolder(const QString &folder);
    QString folder() const { return m_folder; }

    // Opens the box (creating its file when missing), or returns it when already open. Throws
    // QueltoError (box) when the name is not a plain file name, the box is locked by another process or its
    // file cannot be read. Names may hold letters, digits, "_" and "-".
    Box &open(const QString &name);
    // The open box of that name, or null.
    Box *box(const QString &name) const;
    bool isOpen(const QString &name) const { return box(name) != nullptr; }
    void close(const QString &name);
    void closeAll();

    // The file name of a box's frames, for code that copies box files (e.g. from an older folder).
    static QString boxFileName(const QString &name);
    // The file name of its compaction file, which may hold the box's newest frames.
    static QString compactionFileName(const QString &name);
    static QString normalizedName(const QString &name);  // throws QueltoError (box) for a bad name

    // Told, on the box's thread, when a box found its file damaged or changed by another program
    // and kept that file (or its damaged end) aside as `keptAs` (empty when there was nothing left
    // to keep): the values the box holds are intact, but the user should hear of it.
    using DamageListener = std::function<void(const QString &box, const QString &keptAs, const QString &why)>;
    static void setDamageListener(DamageListener listener);
    static void reportDamage(const QString &box, const QString &keptAs, const QString &why);
    // Told when a box found at its open that its file lost what it held when it was last closed
    // (deleted, or cut short, while no box had it open): those values are gone from this device.
    using LossListener = std::function<void(const QString &box, const QString &why)>;
    static void setLossListener(LossListener listener);
    static void reportLoss(const QString &box, const QString &why);

private:
    QString m_folder;
    std::map<QString, std::unique_ptr<Box>> m_boxes;
};

}  // namespace quelto::box
