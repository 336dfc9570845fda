#pragma once

#include <QStringList>
#include <QtGlobal>

class QMainWindow;

#if defined(QUELTO_APP_LIBRARY)
#define QUELTO_APP_EXPORT Q_DECL_EXPORT
#else
#define QUELTO_APP_EXPORT Q_DECL_IMPORT
#endif

namespace quelto {

// The application's one entry. The host has created the QApplication and the main window; this
// fills the window and schedules the start-up sequence, then returns so the host can run the event
// loop. The arguments are the host's command line after the program name.
QUELTO_APP_EXPORT void appMain(QMainWindow &window, const QStringList &arguments);

}  // namespace quelto
