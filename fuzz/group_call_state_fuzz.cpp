// Arbitrary JSON as a group call object: parsing never crashes, and whatever it accepts keeps the
// promises the engine relies on (ids present, unique user names, at most four on stage, an owner
// whenever there is a starter), and parsing is stable when done twice.
#include "base/values.h"
#include "services/calls/group_call_state.h"

#include <QJsonDocument>
#include <QSet>

#include <cstdint>
#include <cstdlib>

using namespace quelto;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void check(const QVariant &value)
{
    const auto state = GroupCallState::parse(value);
    if (!state)
        return;
    require(!state->id().isEmpty() && !state->groupId().isEmpty());
    require(state->startedBy().isEmpty() || !state->owner().isEmpty());
    QSet<QString> users;
    int onStage = 0;
    for (const GroupCallMember &member : state->participants()) {
        require(!member.user.isEmpty() && !member.sessionId.isEmpty());
        require(!users.contains(member.user));
        users.insert(member.user);
        require(state->member(member.user) == member);
        if (!member.isViewer())
            ++onStage;
    }
    require(onStage <= GroupCallState::kStageLimit);
    require(GroupCallState::parse(value) == state);
    if (state->participants().size() >= 2) {
        const QString &a = state->participants().at(0).sessionId;
        const QString &b = state->participants().at(1).sessionId;
        require(!(GroupCallState::makesOffer(a, b) && GroupCallState::makesOffer(b, a)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        const QVariantMap map = jsonToMap(document.object());
        check(map);
        // The same object where frames carry it.
        check(map.value(QStringLiteral("call")));
    } else if (document.isArray()) {
        for (const QVariant &entry : asList(jsonToVariant(document.array())))
            check(entry);
    }
    return 0;
}
