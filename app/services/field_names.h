#pragma once

// Names of fields that several services read from frames and stored records. They are defined once
// here rather than in each file, so that the build may compile the services' files together in any
// grouping without two files' names meeting.

#include <QString>

namespace quelto {

inline const QString kId = QStringLiteral("id");
inline const QString kMessageId = QStringLiteral("messageId");
inline const QString kStatus = QStringLiteral("status");
inline const QString kReason = QStringLiteral("reason");
inline const QString kUsername = QStringLiteral("username");
inline const QString kVideo = QStringLiteral("video");
inline const QString kCandidate = QStringLiteral("candidate");
inline const QString kLocalMediaPath = QStringLiteral("localMediaPath");

}  // namespace quelto
