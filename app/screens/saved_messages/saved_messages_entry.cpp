#include "screens/saved_messages/saved_messages_entry.h"

#include <QWidget>

#include "services/language/app_language.h"
#include "ui/named_page.h"

namespace quelto {

// Until the saved-messages screen exists this names the area and nothing more.
QWidget *createSavedMessages(const QString &owner, AppLanguageService &language, bool asPage, QWidget *parent)
{
    QWidget *page = buildNamedPage(QStringLiteral("savedMessages"), language.text(QStringLiteral("saved")),
                                   language.text(QStringLiteral("savedSubtitle")), asPage, parent);
    page->setProperty("owner", owner);
    return page;
}

}  // namespace quelto
