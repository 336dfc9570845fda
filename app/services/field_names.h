#pragma once

// Names of frame fields that several services read (a message record's own fields are MessageKey's).
// They are defined once here rather than in each file, so that the build may compile the services'
// files together in any grouping without two files' names meeting.

#include <QString>

namespace quelto {

inline const QString kMessageId = QStringLiteral("messageId");
inline const QString kReason = QStringLiteral("reason");
inline const QString kUsername = QStringLiteral("username");
inline const QString kVideo = QStringLiteral("video");
inline const QString kCandidate = QStringLiteral("candidate");

}  // namespace quelto
