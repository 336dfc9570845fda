// What the header and the banners above the list read of the conversation: the shield finding.

#include "screens/chat/chat_screen_state.h"

#include "base/values.h"
#include "services/connection/message_record.h"

namespace quelto {

std::optional<ShieldFinding> ChatScreenState::_latestShieldFinding(const QList<QVariantMap> &messages)
{
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        const QVariantMap &record = *it;
        if (isTrue(record.value(MessageKey::isMe)))
            continue;
        const QString text = asText(record.value(MessageKey::text));
        if (text.trimmed().isEmpty())
            continue;
        const std::optional<ShieldAssessment> assessment = VelmoraShieldService::assess(text);
        if (!assessment)
            return std::nullopt;
        const QString key = QStringList{asText(record.value(MessageKey::id)), asText(record.value(QStringLiteral("timestamp"))),
                                        asText(record.value(MessageKey::time)), text}
                                .join(QLatin1Char('|'));
        return ShieldFinding{*assessment, key};
    }
    return std::nullopt;
}

std::optional<ShieldFinding> ChatScreenState::shownShieldFinding() const
{
    std::optional<ShieldFinding> finding = _latestShieldFinding(m_messages);
    if (finding && m_dismissedShieldMessageId && *m_dismissedShieldMessageId == finding->key)
        return std::nullopt;
    return finding;
}

}  // namespace quelto
