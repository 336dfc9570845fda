/*
 * Keeps a map from normalized names to open boxes, and passes damage and loss reports to one
 * process-wide listener each. Opening checks the name, then looks in the map, and only then
 * touches the disk, which needs a folder to be set. The map owns the boxes: closing one, or
 * changing the folder, destroys it and leaves references from open() dangling.
 */
#include "platform/box/box_store.h"

#include <QDir>

namespace quelto::box {

BoxStore::~BoxStore() = default;

namespace {

// Never destroyed: boxes still open as the process ends may report when they close.
BoxStore::DamageListener &damageListener()
{
    static auto *listener = new BoxStore::DamageListener;
    return *listener;
}

}  // namespace

void BoxStore::setDamageListener(DamageListener listener)
{
    damageListener() = std::move(listener);
}

void BoxStore::reportDamage(const QString &box, const QString &keptAs, const QString &why)
{
    // Without a listener the report is dropped.
    if (damageListener())
        damageListener()(box, keptAs, why);
}

namespace {
BoxStore::LossListener &lossListener()
{
    static auto *listener = new BoxStore::LossListener;
    return *listener;
}
}  // namespace

void BoxStore::setLossListener(LossListener listener)
{
    lossListener() = std::move(listener);
}

void BoxStore::reportLoss(const QString &box, const QString &why)
{
    if (lossListener())
        lossListener()(box, why);
}

BoxStore &BoxStore::instance()
{
    static BoxStore store;
    return store;
}

void BoxStore::setFolder(const QString &folder)
{
    // Setting the same folder again must not close boxes that callers still hold references to.
    if (folder == m_folder)
        return;
    closeAll();
    m_folder = folder;
}

QString BoxStore::normalizedName(const QString &name)
{
    const QString lower = name.toLower();
    // Box names become file names: only plain characters, never a path.
    bool plain = !lower.isEmpty() && lower.size() <= 100;
    // Checked after lower-casing: "Chats-1" passes as "chats-1", while "a/b" or "a.b" throws.
    for (const QChar c : lower)
        plain = plain && ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-');
    if (!plain)
        throw QueltoError(ErrorKind::box, QStringLiteral("Not a valid box name: \"%1\"").arg(name.left(100)));
    return lower;
}

QString BoxStore::boxFileName(const QString &name)
{
    return normalizedName(name) + kBoxExtension;
}

QString BoxStore::compactionFileName(const QString &name)
{
    return normalizedName(name) + kCompactionExtension;
}

Box &BoxStore::open(const QString &name)
{
    const QString key = normalizedName(name);
    const auto it = m_boxes.find(key);
    if (it != m_boxes.end())
        return *it->second;
    if (m_folder.isEmpty())
        throw QueltoError(ErrorKind::box, QStringLiteral("Cannot open box %1: the box store has no folder.").arg(key));
    if (!QDir().mkpath(m_folder))
        throw QueltoError(ErrorKind::box, QStringLiteral("Cannot open box %1: cannot create the folder %2.").arg(key, m_folder));
    // If this throws, the map is unchanged and a later call tries again.
    std::unique_ptr<Box> box = Box::open(m_folder, key);
    // Stays valid after the move below: only the pointer moves, not the box.
    Box &ref = *box;
    m_boxes.emplace(key, std::move(box));
    return ref;
}

Box *BoxStore::box(const QString &name) const
{
    // No name check here: an invalid name matches no key and gives null instead of throwing.
    const auto it = m_boxes.find(name.toLower());
    return it == m_boxes.end() ? nullptr : it->second.get();
}

void BoxStore::close(const QString &name)
{
    m_boxes.erase(name.toLower());
}

void BoxStore::closeAll()
{
    m_boxes.clear();
}

}  // namespace quelto::box
