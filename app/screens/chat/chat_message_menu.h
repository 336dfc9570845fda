#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace quelto {

// The two menus of a message: the context menu at the pointer and the centred action menu.
enum class ChatMessageMenu { context, action };

// One line of a message menu. A separator has an empty value; `redSeparator` marks the red one.
struct ChatMessageMenuEntry {
    QString value{};  // the action it runs: "save", "reply", "copy", "forward", "edit", "heart",
                    // "translate", "chatgpt", "pin", "delete_everyone", "delete_me"
    QString icon{};   // icon-font name
    QString title{};
    QString subtitle{};  // the action menu's second line; empty in the context menu
    bool danger = false;
    bool redSeparator = false;

    bool isSeparator() const { return value.isEmpty(); }
    friend bool operator==(const ChatMessageMenuEntry &, const ChatMessageMenuEntry &) = default;
};

// What a message's menus depend on, read from its record.
struct ChatMessageMenuConditions {
    bool own = false;
    bool encrypted = false;
    bool forwarded = false;
    bool pinned = false;

    static ChatMessageMenuConditions of(const QVariantMap &record);
};

// The entries of either menu for a message with these conditions, in order; `text` looks up an
// interface text by key. Both menus come from here so that they can never offer different actions.
QList<ChatMessageMenuEntry> messageMenuEntries(const ChatMessageMenuConditions &conditions, ChatMessageMenu menu,
                                               const std::function<QString(const QString &)> &text);

}  // namespace quelto
