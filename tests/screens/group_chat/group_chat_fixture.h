#pragma once

#include "base/values.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/state_message_rows.h"
#include "screens/group_chat/group_chat_rules.h"
#include "screens/group_chat/group_chat_screen_state.h"
#include "services/language/app_language.h"
#include "support/fake_group_chat_calls.h"
#include "support/fake_screen_host.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QCoreApplication>
#include <QJsonObject>

#include <memory>

namespace quelto::test {

// A headless list: every row is kRowHeight high, the view kViewHeight; the rows named in `built`
// count as laid out. Moves happen at once and are recorded.
class FakeGroupViewport final : public GroupMessageViewport {
public:
    static constexpr double kRowHeight = 50;
    static constexpr double kViewHeight = 400;

    explicit FakeGroupViewport(const GroupChatScreenState &state) : m_state(state) {}

    bool hasPosition() const override { return !m_state.messages().isEmpty(); }
    double offset() const override { return position; }
    double maxOffset() const override { return std::max(0.0, m_state.messages().size() * kRowHeight - kViewHeight); }
    bool isRowBuilt(const QString &id) const override { return built.contains(id); }
    void jumpTo(double offset) override
    {
        position = std::clamp(offset, 0.0, maxOffset());
        jumps.append(position);
    }
    QCoro::Task<void> animateTo(double offset, std::chrono::milliseconds) override
    {
        position = std::clamp(offset, 0.0, maxOffset());
        animations.append(position);
        co_return;
    }
    QCoro::Task<void> reveal(const QString &id, double alignment, std::chrono::milliseconds) override
    {
        reveals.append({id, alignment});
        co_return;
    }

    double position = 0;
    QSet<QString> built;
    QList<double> jumps;
    QList<double> animations;
    QList<std::pair<QString, double>> reveals;

private:
    const GroupChatScreenState &m_state;
};

inline GroupChatTimings shortGroupTimings()
{
    using namespace std::chrono_literals;
    GroupChatTimings timings;
    timings.typingExpiry = 80ms;
    timings.highlight = 60ms;
    timings.jumpSettle = 1ms;
    return timings;
}

// One group page of "alice" over a SocketService on a fake transport. A message list model
// follows the state's row signals under Qt's model tester; it must always hold what the state
// holds.
class GroupChatFixture : public ::testing::Test {
public:
    static inline const QString kMe = QStringLiteral("alice");
    static inline const QString kGroupId = QStringLiteral("g1");

    void SetUp() override
    {
        QString error;
        language = std::make_unique<AppLanguageService>(
            *harness.preferences, TextTable::fromFile(TextTable::kResourcePath, &error), [] { return QStringLiteral("ru"); });
        ASSERT_TRUE(harness.signIn(kMe));
        // After the opening of group chats (the gate has its own test), after every sample message.
        harness.clock.setMicros(QDateTime(QDate(2027, 1, 15), QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch() * 1000);
    }
    void TearDown() override
    {
        if (state)
            expectListFollowsState();
        rows.reset();
        viewport.reset();
        state.reset();
    }

    GroupChatEnvironment environment()
    {
        return GroupChatEnvironment{harness.service(), *harness.preferences, *language, harness.clock, calls};
    }

    static QVariantMap groupRecord(const QString &id = kGroupId, const QStringList &members = {"alice", "bob", "carol"},
                                   const QString &createdBy = QStringLiteral("alice"))
    {
        return QVariantMap{{"id", id}, {"name", "Team"}, {"members", members}, {"createdBy", createdBy}};
    }

    GroupChatScreenState &open(const QVariantMap &group = groupRecord())
    {
        rows.reset();
        state = std::make_unique<GroupChatScreenState>(group, environment(), host, shortGroupTimings());
        rows = std::make_unique<StateMessageRows<GroupChatScreenState>>(*state, listModel, MessageRowSource::Order::oldestFirst,
                                                                         &group::messageIdOf);
        viewport = std::make_unique<FakeGroupViewport>(*state);
        state->setViewport(viewport.get());
        state->open();
        // The list as opened, before the test goes on.
        waitUntil([this] { return !listModel.hasPendingChanges(); });
        return *state;
    }

    // Opens the page and hands it a first page of these messages.
    GroupChatScreenState &openWith(const QList<QVariantMap> &messages, bool hasMore = true)
    {
        open();
        frame("group_messages", page(messages, hasMore));
        return *state;
    }

    void frame(const QString &type, const QVariantMap &data)
    {
        QJsonObject object{{QStringLiteral("type"), type}, {QStringLiteral("data"), mapToJson(data)}};
        state->handleMessage(FrameEnvelope(object));
        // The turn of the event loop that handled it ends: what frames change is drawn then.
        QCoreApplication::sendPostedEvents();
        expectListFollowsState();
    }

    void expectListFollowsState() const
    {
        // The model takes what the state changed in one turn of the event loop in the next one.
        waitUntil([this] { return !listModel.hasPendingChanges(); });
        EXPECT_EQ(listModel.messages(), state->messages()) << "the list model missed a change of the state's messages";
    }

    static QVariantMap message(const QString &id, const QString &from, const QString &text,
                               const QString &time = QStringLiteral("2026-12-01T10:00:00.000"))
    {
        return QVariantMap{{"id", id}, {"groupId", kGroupId}, {"from", from}, {"text", text}, {"time", time}};
    }
    // `count` messages from bob a minute apart from `start` minutes after 2026-12-01 00:00, ids "m<n>".
    static QList<QVariantMap> messages(int start, int count)
    {
        QList<QVariantMap> out;
        for (int i = start; i < start + count; ++i)
            out.append(message(QStringLiteral("m%1").arg(i), "bob", QStringLiteral("text %1").arg(i),
                               QDateTime(QDate(2026, 12, 1), QTime(0, 0)).addSecs(60 * i).toString(Qt::ISODateWithMs)));
        return out;
    }
    static QVariantMap page(const QList<QVariantMap> &messages, bool hasMore = true, const QString &before = QString())
    {
        QVariantList list;
        for (const QVariantMap &m : messages)
            list.append(m);
        QVariantMap data{{"groupId", kGroupId}, {"messages", list}, {"hasMore", hasMore}};
        if (!before.isEmpty())
            data.insert("before", before);
        return data;
    }
    QStringList ids() const
    {
        QStringList out;
        for (const QVariantMap &m : state->messages())
            out.append(group::messageIdOf(m));
        return out;
    }

    int sentCount(const QString &type) const { return harness.channel() ? harness.channel()->sentCount(type) : 0; }
    QJsonObject lastSent(const QString &type) const { return harness.channel() ? harness.channel()->lastSent(type) : QJsonObject(); }

    SocketServiceHarness harness;
    FakeScreenHost host;
    FakeGroupChatCalls calls;
    std::unique_ptr<AppLanguageService> language;
    MessageListModel listModel;
    QAbstractItemModelTester listTester{&listModel, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::unique_ptr<GroupChatScreenState> state;
    std::unique_ptr<StateMessageRows<GroupChatScreenState>> rows;
    std::unique_ptr<FakeGroupViewport> viewport;
};

}  // namespace quelto::test
