#pragma once

namespace quelto {

// What the media pipelines of ours share.

// Starts GStreamer once for the process; throws QueltoError (state) with a readable text when it cannot.
void ensureGstStarted();

// Whether GStreamer's device providers list a device of `deviceClass` ("Audio/Source",
// "Audio/Sink"); GStreamer must be started.
bool gstDevicePresent(const char *deviceClass);

}  // namespace quelto
