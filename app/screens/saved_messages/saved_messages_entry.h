#pragma once

#include <QString>

class QWidget;

namespace quelto {

class AppLanguageService;

// Builds the saved-messages area of `owner` (the signed-in user; may be empty) as a page of its own
// (`asPage`, with a way back) or for the right pane of the conversation list.
QWidget *createSavedMessages(const QString &owner, AppLanguageService &language, bool asPage,
                             QWidget *parent = nullptr);

}  // namespace quelto
