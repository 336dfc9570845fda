// The private chat's pulse sheet: inviting the peer with the chosen mode and window, the views of
// a pulse with this peer (and none for another), its width, and the header's bolt.
#include "chat_fixture.h"

#include "screens/chat/chat_header.h"
#include "screens/chat/chat_pulse_sheet.h"
#include "services/pulse/pulse_service.h"
#include "support/recording_pulses.h"
#include "theme/velmora_palette.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace quelto;
using namespace quelto::test;

namespace {

// Runs the pulse sheet against a recording service. Clicking a button in the built content only
// stores its result in closedWith; a test must then pass that to answer(), which lets the waiting
// showPulseSheet() task go on.
class ChatPulse : public SignedInChatFixture {
protected:
    void SetUp() override
    {
        SignedInChatFixture::SetUp();
        // Shares the harness clock, so advancing it in a test also moves the service's countdown.
        // The tests open the chat only after this, when `pulses` already points to the recording
        // service.
        recording = std::make_unique<RecordingPulses>(harness.clock);
        pulses = &recording->service;
    }
    // Delivers a pulse frame from the server. The id is built from the two names, so a later frame
    // with the same pair, such as pulse_match after pulse_invite, concerns the same pulse.
    void pulseFrame(const QString &type, const QString &from, const QString &to, const QString &state,
                    std::optional<qint64> startsIn = std::nullopt)
    {
        const qint64 now = harness.clock.nowMillis();
        // Times are in milliseconds: the pulse expires 900,000 ms, or 15 minutes, after the
        // current clock time.
        QJsonObject wire{{"id", "p-" + from + to}, {"from", from}, {"to", to}, {"video", true}, {"createdAt", double(now)},
                         {"expiresAt", double(now + 900'000)}, {"state", state}};
        // Without startsIn the field is left out altogether, as for a pulse that is still pending.
        if (startsIn)
            wire.insert("startsAt", double(now + *startsIn));
        recording->withPulse(type, wire);
    }
    // Opens the sheet; its content is built under `parent`, closing records the answer.
    QWidget *openSheet()
    {
        // The task stays unfinished while the sheet is open, so it is kept for answer() to wait
        // on. Answer one sheet before opening the next, since this replaces the former task.
        showing = std::make_unique<QCoro::Task<void>>(state->showPulseSheet());
        if (host.sheets.isEmpty())
            return nullptr;
        // All contents are built under the same parent, so look up buttons from the returned
        // widget and not from `parent`.
        return host.sheets.last().build(&parent, [this](const QVariant &result) { closedWith = result; });
    }
    void answer(const QVariant &result)
    {
        ASSERT_TRUE(host.sheetAnswers.answer(result));
        // Waits for the task to end, so that whatever it sends after the answer is recorded before
        // the test looks.
        ASSERT_TRUE(waitUntil([&] { return showing->isReady(); }));
    }
    // Also false when there is no button of that name.
    static bool selected(QWidget *content, const QString &name)
    {
        auto *button = content->findChild<QPushButton *>(name);
        return button && button->property("selected").toBool();
    }
    // Looks the label up anew on each call, so it stays right if an open sheet rebuilds its
    // content. Empty when the view has no status label.
    QString statusText(QWidget *content) const
    {
        auto *label = content->findChild<QLabel *>("pulseStatusText");
        return label ? label->text() : QString();
    }

    std::unique_ptr<RecordingPulses> recording;
    QWidget parent;
    QVariant closedWith;
    std::unique_ptr<QCoro::Task<void>> showing;
};

}  // namespace

TEST_F(ChatPulse, TheComposeViewInvitesWithTheChosenModeAndWindow)
{
    open();
    state->setLayoutWidth(1000);
    QWidget *content = openSheet();
    ASSERT_TRUE(content);
    EXPECT_EQ(host.sheets.last().name, chat_pulse::kSheetName);
    EXPECT_EQ(host.sheets.last().maxWidth, 560);
    EXPECT_TRUE(selected(content, "pulseModeAudio"));
    EXPECT_FALSE(selected(content, "pulseModeVideo"));
    EXPECT_TRUE(selected(content, "pulseWindow_60")) << "1 час";
    EXPECT_EQ(content->findChild<QPushButton *>("pulseWindow_60")->text(), "1 час");

    content->findChild<QPushButton *>("pulseModeVideo")->click();
    content->findChild<QPushButton *>("pulseWindow_240")->click();
    EXPECT_TRUE(selected(content, "pulseModeVideo"));
    EXPECT_TRUE(selected(content, "pulseWindow_240"));
    // Choosing 240 minutes must also clear the 60 preselected at the start, as only one window can
    // hold.
    EXPECT_FALSE(selected(content, "pulseWindow_60"));
    content->findChild<QPushButton *>("pulseInvite")->click();
    answer(closedWith);
    ASSERT_EQ(recording->sent.size(), 1);
    EXPECT_EQ(recording->sent[0].first, "pulse_request");
    EXPECT_EQ(recording->sent[0].second.value("to"), "bob");
    EXPECT_EQ(recording->sent[0].second.value("video"), true);
    EXPECT_EQ(recording->sent[0].second.value("windowMinutes"), 240);

    // On a narrow window the sheet takes the whole width; a dismissed sheet sends nothing.
    state->setLayoutWidth(600);
    openSheet();
    // A maximum of 0 stands for no limit, against 560 in the wide layout above.
    EXPECT_EQ(host.sheets.last().maxWidth, 0);
    answer(QVariant());
    // Still the one invitation from the first sheet.
    EXPECT_EQ(recording->sent.size(), 1);
}

TEST_F(ChatPulse, APulseWithThePeerShowsItsViewAndAnswers)
{
    open();
    pulseFrame("pulse_invite", "carol", "alice", "pending");
    QWidget *content = openSheet();
    EXPECT_TRUE(content->findChild<QPushButton *>("pulseInvite")) << "another user's pulse leaves the compose view";
    // Closes this sheet with no result before bob's pulse arrives and the next one opens.
    answer(QVariant());

    pulseFrame("pulse_invite", "bob", "alice", "pending");
    content = openSheet();
    EXPECT_EQ(statusText(content), "bob ждёт вашего решения");
    ASSERT_TRUE(content->findChild<QPushButton *>("pulseImReady"));
    EXPECT_EQ(content->findChild<QPushButton *>("pulseNotNow")->text(), "Не сейчас");
    content->findChild<QPushButton *>("pulseImReady")->click();
    answer(closedWith);
    EXPECT_EQ(recording->sent.last().first, "pulse_accept");

    // Opened again after accepting, the sheet shows the waiting view, since bob has not yet been
    // matched.
    content = openSheet();
    EXPECT_EQ(statusText(content), "Ждём готовность bob");
    // The match starts in 5,000 ms, so the label counts 5. The content is not built again by the
    // test; the open sheet has to update itself.
    pulseFrame("pulse_match", "bob", "alice", "matched", 5'000);
    EXPECT_EQ(statusText(content), "Оба готовы · 5") << "the open sheet follows the service";
    harness.clock.advanceMillis(1'000);
    // One second later 4,000 ms remain, which gives 4. The wait allows the label to follow the
    // clock with a delay.
    EXPECT_TRUE(waitUntil([&] { return statusText(content) == "Оба готовы · 4"; }));
    EXPECT_FALSE(content->findChild<QPushButton *>("pulseImReady"));
    ASSERT_TRUE(content->findChild<QPushButton *>("pulseCancel"));
    EXPECT_EQ(content->findChild<QPushButton *>("pulseCancel")->text(), "Отменить QUELTO PULSE");
    content->findChild<QPushButton *>("pulseCancel")->click();
    answer(closedWith);
    EXPECT_EQ(recording->sent.last().first, "pulse_cancel");
    EXPECT_FALSE(recording->service.activeFor("bob"));
}

TEST(ChatHeaderPulse, TheBoltIsGoldWithAFrameWhileActive)
{
    ChatHeader header;
    ASSERT_TRUE(header.pulseButton());
    EXPECT_FALSE(header.isPulseActive());
    EXPECT_FALSE(header.pulseButton()->styleSheet().contains("solid"));
    header.setPulseActive(true);
    EXPECT_TRUE(header.pulseButton()->styleSheet().contains("solid"));
    const QImage icon = header.pulseButton()->icon().pixmap(22, 22).toImage();
    int gold = 0;
    // Counts nearly opaque pixels of exactly the accent colour. The alpha limit leaves out the
    // soft edges of the drawn bolt, and more than ten matches are asked for so that a stray pixel
    // is not enough.
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            gold += icon.pixelColor(x, y).alpha() > 200 && icon.pixelColor(x, y).rgb() == QColor::fromRgba(VelmoraPalette::kAccent).rgb();
    EXPECT_GT(gold, 10);
}
