#pragma once

#include "screens/group_call/group_call_rules.h"
#include "ui/requests.h"

#include <QToolButton>
#include <QWidget>

namespace quelto {

// The white vertical-dots button on another member's tile; a click asks for the member's menu
// just below the button.
class TileMenu : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kSize = 32;
    explicit TileMenu(QWidget *parent = nullptr);

Q_SIGNALS:
    void menuRequested(QPoint globalPosition);
};

// The body of the moderation sheet: a header with the member's name and role, then one row per
// entry; a row closes the sheet with its value.
class ModerationSheet : public QWidget {
    Q_OBJECT
public:
    ModerationSheet(const GroupCallMember &member, const QList<CallMenuEntry> &entries, const CloseWith &close,
                    QWidget *parent = nullptr);
};

}  // namespace quelto
