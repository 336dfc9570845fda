/*
 * Keeps an ordered key list as 32-bit references whose top bit says where the text lies: in the
 * list's own texts or in a shared block of names. A Builder gathers the references and take()
 * freezes them into constant data that copies of the list share. Reading goes the other way, from
 * a position through its reference to a view, and at() makes a new text only for a name from the
 * block.
 */
#include "screens/chat_list/chat_keys.h"

#include <QtGlobal>

#include <limits>

namespace quelto {

qsizetype NameBlock::append(QStringView name)
{
    // A server's frame is far smaller than four billion characters; a block past that would not
    // find its names any more.
    Q_ASSERT(quint64(m_text.size()) + quint64(name.size()) <= std::numeric_limits<quint32>::max());
    m_text.append(name);
    // Recorded after the text has grown, so each name begins where the one before ended: "ann"
    // then "bo" give ends 3 and 5, and place 1 covers characters 3 and 4.
    m_ends.append(quint32(m_text.size()));
    return m_ends.size() - 1;
}

void NameBlock::squeeze()
{
    m_text.squeeze();
    m_ends.squeeze();
}

// The result views either `text` or `buffer`, so it holds only while that one is unchanged; the
// next call with the same buffer may overwrite it.
QStringView lowered(QStringView text, QString &buffer)
{
    bool ascii = true;
    bool upper = false;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
        upper = upper || (c >= u'A' && c <= u'Z');
    }
    if (ascii && !upper)
        return text;
    // One character outside ASCII sends the whole text to toLower(), because such a mapping can
    // change the length.
    if (!ascii) {
        buffer = text.toString().toLower();
        return buffer;
    }
    buffer.resize(text.size());
    QChar *out = buffer.data();
    for (const QChar c : text)
        *out++ = c >= u'A' && c <= u'Z' ? QChar(c.unicode() + (u'a' - u'A')) : c;
    return buffer;
}

QString ChatKeys::at(qsizetype position) const
{
    const quint32 ref = d->refs.at(size_t(position));
    // 0x80000002 reads own text 2, while 0x00000002 reads name 2 of the block.
    if (ref & kOwn)
        return d->own.at(qsizetype(ref & ~kOwn));
    return d->names->at(qsizetype(ref)).toString();
}

QStringView ChatKeys::viewAt(qsizetype position) const
{
    const quint32 ref = d->refs.at(size_t(position));
    if (ref & kOwn)
        return d->own.at(qsizetype(ref & ~kOwn));
    return d->names->at(qsizetype(ref));
}

qsizetype ChatKeys::indexOf(QStringView key) const
{
    for (qsizetype i = 0; i < size(); ++i)
        if (viewAt(i) == key)
            return i;
    return -1;
}

QStringList ChatKeys::toList() const
{
    QStringList list;
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(at(i));
    return list;
}

bool operator==(const ChatKeys &keys, const QStringList &list)
{
    if (keys.size() != list.size())
        return false;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (keys.viewAt(i) != list.at(i))
            return false;
    return true;
}

ChatKeys::Builder::Builder(std::shared_ptr<const NameBlock> names)
{
    m_data.names = std::move(names);
}

ChatKeys::Builder::Builder(const ChatKeys &base)
{
    if (base.d) {
        m_data.own = base.d->own;
        m_data.names = base.d->names;
        // Shares the base's list. Appending a text detaches m_data.own, and this copy still lets
        // appendFrom() recognise keys of the base.
        m_baseOwn = base.d->own;
    }
}

void ChatKeys::Builder::append(const QString &key)
{
    Q_ASSERT(quint64(m_data.own.size()) < kOwn);
    m_data.refs.push_back(kOwn | quint32(m_data.own.size()));
    m_data.own.append(key);
}

void ChatKeys::Builder::appendName(qsizetype place)
{
    Q_ASSERT(m_data.names && place >= 0 && place < m_data.names->size());
    m_data.refs.push_back(quint32(place));
}

void ChatKeys::Builder::appendFrom(const ChatKeys &keys, qsizetype position)
{
    // Places mean the same only in the same block, and own texts in the same list.
    Q_ASSERT(keys.d && keys.d->names == m_data.names && keys.d->own.isSharedWith(m_baseOwn));
    m_data.refs.push_back(keys.d->refs.at(size_t(position)));
}

ChatKeys ChatKeys::Builder::take()
{
    ChatKeys keys;
    if (!m_data.refs.empty())
        keys.d = std::make_shared<const Data>(std::move(m_data));
    // The names block goes too, so a builder used again after take() accepts only texts.
    m_data = Data();
    m_baseOwn = QStringList();
    return keys;
}

}  // namespace quelto
