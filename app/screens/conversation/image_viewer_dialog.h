#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "ui/requests.h"

namespace quelto {

// The full-screen picture viewer over a 92 % black backdrop: the picture fitted inside, zoomable
// up to five times, with "Скачать" (which calls `onDownload` and leaves the viewer open) and a
// close button at the top right. Without `onDownload` there is no "Скачать"; `closeToolTip` names
// the close button.
DialogRequest imageViewerDialog(const QByteArray &bytes, std::function<void()> onDownload,
                                const QString &closeToolTip = QStringLiteral("Закрыть"));

}  // namespace quelto
