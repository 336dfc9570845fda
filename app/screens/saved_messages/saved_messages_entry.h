#pragma once

#include <QString>

class QWidget;

namespace quelto {

// Builds the saved-messages screen of `owner` (the signed-in user; may be empty) as a page of its
// own (`asPage`, with a way back) or for the right pane of the conversation list, on the
// process-wide store and players.
QWidget *createSavedMessages(const QString &owner, bool asPage, QWidget *parent = nullptr);

}  // namespace quelto
