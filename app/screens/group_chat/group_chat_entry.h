#pragma once

#include <QVariantMap>

class QWidget;

namespace quelto {

struct GroupChatEnvironment;

// Where the group page is shown: as a page of its own (narrow window) or in the list's right pane.
enum class GroupChatPlacement { Page, Pane };

// Builds the page of `group` (a group record: "id", "name", "members", "createdBy") over
// `environment`. The caller owns the widget (or hands it to the navigator).
QWidget *createGroupChat(const QVariantMap &group, const GroupChatEnvironment &environment, GroupChatPlacement placement,
                         QWidget *parent = nullptr);

}  // namespace quelto
