#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <vector>

namespace quelto {

// Names side by side in one text, each found by its place (0, 1, ... in the order they were
// appended): a hundred thousand names cost their characters and four bytes each, where a text of
// their own would cost a block of the heap each. Names are only ever appended, so a place keeps
// its name for as long as the block lives.
class NameBlock {
public:
    qsizetype size() const { return m_ends.size(); }
    // Valid until the next append.
    QStringView at(qsizetype place) const
    {
        const qsizetype begin = place == 0 ? 0 : qsizetype(m_ends.at(place - 1));
        return QStringView(m_text).sliced(begin, qsizetype(m_ends.at(place)) - begin);
    }
    // The place `name` is kept at.
    qsizetype append(QStringView name);
    void reserve(qsizetype names) { m_ends.reserve(names); }
    // Gives back the room made for names that did not come.
    void squeeze();

private:
    QString m_text;
    // Where each name ends in m_text.
    QList<quint32> m_ends;
};

// Lower-cases `text` as QString::toLower() does, making a text only when it has to: a name in
// ASCII is lowered into `buffer`, which a loop over many names reuses.
QStringView lowered(QStringView text, QString &buffer);

// The keys of the conversation list in their order, shared when copied. A key is either a text of
// its own (groups, stored conversations: a few) or a place in a NameBlock (the online users: maybe
// a hundred thousand), four bytes each; a text is made only for a key that is read as one.
class ChatKeys {
public:
    class Builder;

    ChatKeys() = default;

    qsizetype size() const { return d ? qsizetype(d->refs.size()) : 0; }
    bool isEmpty() const { return size() == 0; }
    // The key at `position` as a text (shared with the list when it is one of its own).
    QString at(qsizetype position) const;
    // The key at `position`, valid while this list lives and no name is appended to its block.
    QStringView viewAt(qsizetype position) const;
    bool contains(QStringView key) const { return indexOf(key) >= 0; }
    bool contains(const QString &key) const { return contains(QStringView(key)); }
    qsizetype indexOf(QStringView key) const;
    QStringList toList() const;

    friend bool operator==(const ChatKeys &keys, const QStringList &list);

private:
    // A reference with this bit set is a place in `own`; without it, a place in `names`.
    static constexpr quint32 kOwn = 0x8000'0000u;
    struct Data {
        QStringList own;
        std::shared_ptr<const NameBlock> names;
        std::vector<quint32> refs;
    };
    std::shared_ptr<const Data> d;
};

// Makes a ChatKeys: from texts of its own, places in one NameBlock, and keys of lists made from
// the same base.
class ChatKeys::Builder {
public:
    // Keys that are texts or places in `names`.
    explicit Builder(std::shared_ptr<const NameBlock> names = {});
    // Keys taken from `base` (and from lists made from it with no texts of their own added),
    // and texts.
    explicit Builder(const ChatKeys &base);
    void reserve(qsizetype keys) { m_data.refs.reserve(size_t(keys)); }
    qsizetype size() const { return qsizetype(m_data.refs.size()); }
    void append(const QString &key);
    void appendName(qsizetype place);
    // The key at `position` of `keys`, which is the base or was made from it.
    void appendFrom(const ChatKeys &keys, qsizetype position);
    ChatKeys take();

private:
    Data m_data;
    // The base's own texts, which come first among this list's.
    QStringList m_baseOwn;
};

}  // namespace quelto
