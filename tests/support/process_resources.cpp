/*
 * Takes a snapshot of the process's descriptors, threads and half-closed TCP connections from
 * /proc, and compares two such snapshots. The socket tables are read first into maps keyed by
 * inode, because a descriptor's link names only an inode; the walk over the descriptors then looks
 * up protocol and state there. The earlier snapshot is the baseline: heldWithin is called on it,
 * with the later one as argument.
 */
#include "support/process_resources.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <unistd.h>

namespace quelto::test {
namespace {

// The socket inodes of one /proc/self/net table (the inode in column `inodeColumn` of each row),
// with each TCP connection's state when asked.
void readSocketTable(const char *table, const QString &kind, int inodeColumn, QHash<QString, QString> &kinds,
                     QHash<QString, int> *states)
{
    QFile file(QStringLiteral("/proc/self/net/") + QLatin1String(table));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Row 0 holds the column headings. The empty piece after the last newline splits into one
    // empty field, which the size check drops.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (inodeColumn >= fields.size())
            continue;
        const QString inode = QString::fromLatin1(fields.at(inodeColumn));
        kinds.insert(inode, kind);
        // The state is printed in hexadecimal, hence base 16.
        if (states)
            states->insert(inode, fields.at(3).toInt(nullptr, 16));
    }
}

}  // namespace

ProcessResources processResources()
{
    ProcessResources resources;
    QHash<QString, QString> socketKinds;
    QHash<QString, int> tcpStates;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode …
    for (const char *table : {"tcp", "tcp6"})
        readSocketTable(table, QStringLiteral("tcp"), 9, socketKinds, &tcpStates);
    for (const char *table : {"udp", "udp6"})
        readSocketTable(table, QStringLiteral("udp"), 9, socketKinds, nullptr);
    // Num RefCount Protocol Flags Type St Inode Path
    readSocketTable("unix", QStringLiteral("unix"), 6, socketKinds, nullptr);
    // sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode
    readSocketTable("netlink", QStringLiteral("netlink"), 9, socketKinds, nullptr);
    static const QRegularExpression socketLink(QStringLiteral("^socket:\\[(\\d+)\\]$"));
    // The brackets are optional: "anon_inode:[eventpoll]" and "anon_inode:inotify" give
    // "eventpoll" and "inotify".
    static const QRegularExpression anonLink(QStringLiteral("^anon_inode:\\[?([^\\]]+)\\]?$"));
    const QString folder = QStringLiteral("/proc/self/fd/");
    // QDir::System is needed because links to sockets, pipes and anonymous inodes lead to no real
    // path, and Qt lists such entries only with it.
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QString kind = QStringLiteral("file");
        char buffer[512] = {};
        const QByteArray path = QFile::encodeName(folder + entry);
        const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer - 1);
        if (length <= 0)
            continue;  // closed since the folder was read
        const QString raw = QString::fromLocal8Bit(buffer, int(length));
        if (const auto match = socketLink.match(raw); match.hasMatch()) {
            // A socket opened after the tables were read, or of a protocol outside them, has no
            // entry and counts as "socket".
            kind = socketKinds.value(match.captured(1), QStringLiteral("socket"));
            // Linux numbers the CLOSE-WAIT state 8.
            if (kind == QLatin1String("tcp") && tcpStates.value(match.captured(1)) == 0x08)
                ++resources.closeWait;
        } else if (raw.startsWith(QLatin1String("pipe:"))) {
            kind = QStringLiteral("pipe");
        } else if (const auto anon = anonLink.match(raw); anon.hasMatch()) {
            kind = anon.captured(1) == QLatin1String("eventfd") ? QStringLiteral("eventfd") : QStringLiteral("anon:") + anon.captured(1);
        }
        ++resources.kinds[kind];
        ++resources.descriptors;
    }
    // Linux keeps one folder per thread here.
    resources.threads = int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    return resources;
}

// Only growth counts, so a fall in any number passes. The totals alone would miss an exchange:
// with margin 2, five files closed and five TCP sockets opened leave the total as it was, but
// "tcp" fails. A kind missing from this snapshot starts at 0, so three new pipes fail as well.
bool ProcessResources::heldWithin(const ProcessResources &later, int margin) const
{
    if (later.descriptors > descriptors + margin || later.threads > threads + margin || later.closeWait > closeWait + margin)
        return false;
    for (auto it = later.kinds.cbegin(); it != later.kinds.cend(); ++it)
        if (it.value() > kinds.value(it.key()) + margin)
            return false;
    return true;
}

std::string ProcessResources::describe() const
{
    QString text = QStringLiteral("%1 descriptors, %2 threads, %3 in CLOSE-WAIT;").arg(descriptors).arg(threads).arg(closeWait);
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        text += QStringLiteral(" %1 %2").arg(it.value()).arg(it.key());
    return text.toStdString();
}

}  // namespace quelto::test
