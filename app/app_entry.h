#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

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

// The WebRTC plug-in's registration: sees that the media module (which holds the media framework
// and is loaded at its first use) lies beside the application, and arranges that the module's
// first load checks the WebRTC element. A missing module is logged and returns false; a missing
// element is logged when the module loads. The program goes on either way and calls fail later.
QUELTO_APP_EXPORT bool prepareWebRtcMedia();

// --- The host's side of the window channel ---
// The application asks the host to "show" the window (restore it when minimised, show it when
// hidden, bring it to the front) or to "flash" its taskbar button; the host tells the application
// whether the window is visible. Every call is delivered on a later turn of the event loop.

// The host's answer to one call of the application: done, or a method it does not know.
enum class HostCallResult { done, notImplemented };
// Receives the method name of each call of the application; the calls carry no argument the host
// reads.
using HostCallHandler = std::function<HostCallResult(const QString &method)>;

// Installs the host's handler, replacing an earlier one; an empty handler removes it, after which
// the application's calls fail (and the application logs them).
QUELTO_APP_EXPORT void installHostHandler(HostCallHandler handler);
// Tells the application that the window is visible (true: shown or restored) or not (false:
// minimised or hidden). Sent every time, also when the value did not change; no answer is awaited
// and a missing listener on the application's side is not an error.
QUELTO_APP_EXPORT void reportWindowVisibility(bool visible);

}  // namespace quelto
