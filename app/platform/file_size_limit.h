#pragma once

namespace quelto {

// Under a file-size limit (ulimit -f) the system stops a process that writes past it with
// SIGXFSZ, which ends it by default. With the signal ignored, such a write fails with EFBIG
// instead, and every writer handles that as it handles a full disk: the box store undoes the
// write, the preferences store keeps its file. Process-wide; a no-op where the signal does not
// exist.
void ignoreFileSizeLimitSignal();

}  // namespace quelto
