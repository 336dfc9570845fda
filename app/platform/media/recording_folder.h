#pragma once

#include <QString>

namespace quelto {

class KnownFolders;

// Where recordings are written while they are made: the folder "voice" in the user's own cache
// folder, open to its owner only (0700), so no other user of the machine lists or reads them.
// Made when missing; an existing folder is made private again. Throws QueltoError (file) when there is no
// cache folder or the folder cannot be made.
QString privateRecordingFolder(const KnownFolders &folders);

}  // namespace quelto
