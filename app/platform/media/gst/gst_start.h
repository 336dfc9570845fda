#pragma once

namespace quelto {

// Starts GStreamer once for the process; throws StateError with a readable text when it cannot.
void ensureGstStarted();

}  // namespace quelto
