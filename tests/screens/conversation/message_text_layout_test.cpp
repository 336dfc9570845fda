// Bubble text of any length: wrapped text gives the lines one layout of the whole paragraph gives,
// a megabyte message is laid out once per width however often its row is measured or painted, a
// flood of short ones leaves only the last couple of thousand laid out, a
// preview measures only the start of its text, and a right-to-left message keeps to its right.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include "screens/conversation/conversation_samples.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "screens/conversation/wrapped_text.h"
#include "theme/chat_style.h"
#include "support/wait_until.h"
#include "widgets/elided_text.h"

using namespace quelto;
using namespace quelto::test;

namespace {

QString repeated(const QString &piece, qsizetype length)
{
    QString text;
    text.reserve(length + piece.size());
    while (text.size() < length)
        text += piece;
    text.truncate(length);
    return text;
}

QFont bodyFont() { return ChatStyle::emojiFont(QApplication::font(), 16); }

// Lines and size of one QTextLayout of a paragraph: what wrapped text must agree with.
struct Reference {
    int lines = 0;
    QSize size;
};
Reference layOutWhole(const QString &paragraph, const QFont &font, int width)
{
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(paragraph.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    const qreal spacing = QFontMetrics(font).lineSpacing();
    qreal y = 0;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        y += std::max<qreal>(line.height(), spacing);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {layout.lineCount(), QSize(int(std::ceil(widest)), int(std::ceil(y)))};
}

TEST(WrappedText, BreaksAParagraphWhereOneLayoutOfItWould)
{
    const QList<std::pair<const char *, QString>> cases = {
        {"words", repeated("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ", 20'000)},
        {"one run without break opportunities", repeated("a", 20'000)},
        {"cyrillic and emoji", repeated("Привет, как дела? 🙂🔥 ", 12'000)},
        {"arabic", repeated(QStringLiteral("مرحبا بالعالم كيف حالك اليوم "), 12'000)},
        {"long words among short ones", repeated("x " + repeated("y", 3000) + " z ", 15'000)},
    };
    const QFont font = bodyFont();
    for (int width : {592, 131}) {
        for (const auto &[name, text] : cases) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(width));
            const Reference whole = layOutWhole(text, font, width);
            const WrappedText wrapped(text, font, width);
            EXPECT_EQ(wrapped.lineCount(), whole.lines);
            EXPECT_EQ(wrapped.size().height(), whole.size.height());
            // One layout shapes joining scripts in runs of its own choosing, which may shape a
            // letter or two differently; the widest line agrees to within a few glyphs.
            EXPECT_NEAR(wrapped.size().width(), whole.size.width(), 16);
        }
    }
}

TEST(WrappedText, ParagraphsFollowLineFeedsAndTheirOwnDirection)
{
    const QFont font = bodyFont();
    const QList<std::tuple<const char *, QString, int, bool>> cases = {
        {"latin", "one\ntwo\n\nfour", 4, false},
        {"hebrew first", QStringLiteral("שלום עולם\nhello"), 2, true},
        {"arabic after neutral digits", QStringLiteral("123 مرحبا"), 1, true},
        {"latin after a hebrew-free line of digits", "42\nabc", 2, false},
    };
    for (const auto &[name, text, lines, rtl] : cases) {
        SCOPED_TRACE(name);
        const WrappedText wrapped(text, font, 400);
        EXPECT_EQ(wrapped.lineCount(), lines);
        EXPECT_EQ(wrapped.isRightToLeft(), rtl);
        EXPECT_EQ(wrapped.size().height(), lines * QFontMetrics(font).lineSpacing());
    }
}

// Caret positions count in the whole text, across paragraphs and across the windows a long
// paragraph is laid out in, and a selection is painted behind just its characters.
TEST(WrappedText, CaretPositionsAndTheSelectionCountInTheWholeText)
{
    const QFont font = bodyFont();
    const int width = 300;
    const QString first = QStringLiteral("первая строка");
    const QString middle = repeated("слово ", 9000);  // several windows
    const QString text = first + "\n" + middle + "\nконец";
    const WrappedText wrapped(text, font, width);
    const int spacing = QFontMetrics(font).lineSpacing();
    EXPECT_EQ(wrapped.text(), text);

    // A line well inside the long paragraph starts where one layout of it would start that line.
    QTextLayout reference(middle, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    reference.setTextOption(option);
    reference.beginLayout();
    QList<int> starts;
    for (QTextLine line = reference.createLine(); line.isValid(); line = reference.createLine()) {
        line.setLineWidth(width);
        starts.append(line.textStart());
    }
    reference.endLayout();
    const int deep = int(starts.size()) * 3 / 4;

    struct Case {
        const char *what;
        QPointF point;
        int position;
    };
    const QList<Case> cases{
        {"above the text", QPointF(10, -5), 0},
        {"the start of the first line", QPointF(0, spacing / 2.0), 0},
        {"past the end of the first line", QPointF(width + 50, spacing / 2.0), int(first.size())},
        {"a line in a later window", QPointF(0, (1 + deep) * spacing + spacing / 2.0), int(first.size()) + 1 + starts[deep]},
        {"past the end of the last line", QPointF(width + 50, wrapped.size().height() - 2), int(text.size())},
        {"below the text", QPointF(0, wrapped.size().height() + 40), int(text.size())},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wrapped.positionAt(c.point), c.position) << c.what;

    // The first line selected: red behind it, none on the next line.
    QImage image(width, 3 * spacing, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        wrapped.draw(painter, QRectF(0, 0, width, wrapped.size().height()), QRectF(0, 0, width, 3 * spacing), 0,
                     int(first.size()), QColor(255, 0, 0));
    }
    const auto reds = [&image](int top, int bottom) {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == QColor(255, 0, 0);
        return count;
    };
    EXPECT_GT(reds(0, spacing), 200);
    EXPECT_EQ(reds(spacing + 1, 3 * spacing), 0);
}

// One message of a megabyte in an open list: opening, repainting, hovering and a receipt cost
// one layout of its text; each new width costs one more. A longer message shows its first
// megabyte, so it costs what a megabyte costs.
TEST(MessageListView, AMegabyteMessageIsLaidOutOncePerWidth)
{
    const QList<std::pair<const char *, QString>> cases = {
        {"words", repeated("Сообщение из многих слов, чтобы строк было много. ", 1 << 20)},
        {"one run without break opportunities", repeated("ж", 1 << 20)},
        {"twenty megabytes of words", repeated("Сообщение из многих слов, чтобы строк было много. ", 20 << 20)},
    };
    for (const auto &[name, text] : cases) {
        SCOPED_TRACE(name);
        WrappedText::clearCache();
        WrappedText::resetStatistics();
        MessageRecordList rows;
        MessageListModel model;
        model.setDayContext(dayContext());
        rows.records() = {message("big", false, text, "2026-12-15T09:00:00+01:00")};
        model.setSource(&rows);
        MessageListView view;
        view.setBubbleContext(bubbleContext());
        view.setModel(&model);
        // Wide enough for the widest bubble, with or without the scroll bar.
        view.resize(900, 600);
        view.show();
        const QImage first = view.grab().toImage();
        ASSERT_NE(view.layoutOf("big"), nullptr);
        const BubbleLayout &big = *view.layoutOf("big");
        EXPECT_GT(big.bodyText.text->lineCount(), 5000);
        EXPECT_GT(big.height, 50 * view.height());
        EXPECT_EQ(WrappedText::statistics().layouts, 1u);
        if (text.size() <= (1 << 20))
            EXPECT_EQ(WrappedText::statistics().characters, quint64(text.size()));
        else
            EXPECT_LE(WrappedText::statistics().characters, quint64((1 << 20) + 1)) << "more than the shown megabyte was laid out";
        ASSERT_TRUE(waitUntil([&] { return view.verticalScrollBar()->isVisible(); }));

        // The text on screen is drawn: light ink inside the bubble's visible part.
        const QRect shown = view.rowRect("big")->intersected(view.viewport()->rect());
        int ink = 0;
        for (int y = shown.top(); y <= shown.bottom(); y += 2)
            for (int x = 0; x < first.width(); ++x)
                ink += first.pixelColor(x, y).lightnessF() > 0.7;
        EXPECT_GT(ink, 500);

        view.setHoveredMessageId("big");
        rows.records()[0].insert("status", "delivered");
        model.rowUpdated(0);
        view.ensureLayout();
        view.setOffset(view.maxOffset() / 2);
        view.grab();
        EXPECT_EQ(WrappedText::statistics().layouts, 1u) << "measured and painted again from the same lines";

        view.resize(520, 600);
        view.grab();
        view.grab();
        EXPECT_EQ(WrappedText::statistics().layouts, 2u) << "a new width lays the text out once more";
        view.resize(900, 600);
        view.grab();
        EXPECT_EQ(WrappedText::statistics().layouts, 2u) << "the first width is still known";
    }
}

// A flood of short messages, each laid out once as its row comes and goes: the laid-out texts the
// rows no longer hold are let go but for the last couple of thousand (a kilobyte or so each),
// and those still answer a row measured again without a new layout.
TEST(WrappedText, AFloodOfShortTextsKeepsOnlyTheLastFewThousandLaidOut)
{
    WrappedText::clearCache();
    WrappedText::resetStatistics();
    constexpr int kTexts = 20'000;
    std::vector<std::weak_ptr<const WrappedText>> shaped;
    shaped.reserve(kTexts);
    for (int i = 0; i < kTexts; ++i)
        shaped.push_back(WrappedText::shape(QStringLiteral("Сообщение номер %1 из длинной очереди").arg(i), bodyFont(), 400));
    const auto kept = std::count_if(shaped.cbegin(), shaped.cend(), [](const auto &text) { return !text.expired(); });
    EXPECT_LE(kept, 2048);
    EXPECT_TRUE(std::all_of(shaped.cend() - 1000, shaped.cend(), [](const auto &text) { return !text.expired(); }))
        << "the latest rows' texts were let go";
    EXPECT_EQ(WrappedText::statistics().layouts, quint64(kTexts));
    for (int i = kTexts - 1000; i < kTexts; ++i)
        WrappedText::shape(QStringLiteral("Сообщение номер %1 из длинной очереди").arg(i), bodyFont(), 400);
    EXPECT_EQ(WrappedText::statistics().layouts, quint64(kTexts)) << "a recent text was laid out again";
    WrappedText::clearCache();
}

TEST(ElidedText, APreviewMeasuresOnlyTheStartOfItsText)
{
    const QFont font = bodyFont();
    const QString huge = repeated("word ", 4 << 20);
    const QList<std::tuple<const char *, QString, int, QStringList>> cases = {
        {"short", "hello world", 1, {"hello world"}},
        {"line feeds read as spaces", "one\ntwo", 1, {"one two"}},
        {"two lines", "alpha beta gamma delta", 2, {"alpha beta", "gamma delta"}},
    };
    for (const auto &[name, text, lines, expected] : cases) {
        SCOPED_TRACE(name);
        const int width = QFontMetrics(font).horizontalAdvance("alpha beta gamma") - 1;
        EXPECT_EQ(elidedLines(text, font, lines == 2 ? width : 400, lines), expected);
    }
    for (int lines : {1, 2}) {
        SCOPED_TRACE(lines);
        const QStringList preview = elidedLines(huge, font, 200, lines);
        ASSERT_EQ(preview.size(), lines);
        EXPECT_TRUE(preview.last().endsWith(QChar(0x2026)));
        for (const QString &line : preview)
            EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), 200);
    }
    // A cut never splits a character made of two code units.
    const QString emoji = repeated("🙂", 4000);
    const QString start = previewPrefix(emoji, 301);
    EXPECT_EQ(start, emoji.left(300) + QChar(0x2026));
}

// A row's line is cut where the whole text would be cut, at every width, although only its start
// is measured: kerning, joined letters, ligatures, marks and emoji sequences across the cut
// included. The texts are short enough for the preview to hold them whole.
TEST(ElidedText, ALineIsCutWhereTheWholeTextIsCut)
{
    const QStringList texts = {
        QStringLiteral("AVAWAVAT To Ty Yo LT PA VA AV WA Te Tr Vo Wo Ya AVAVAVAV"),
        QStringLiteral("Сообщение номер 42: немного текста 🙂 и ещё 🙂🙂"),
        QStringLiteral("مرحبا بالعالم هذا نص عربي طويل للتجربة والقطع"),
        QStringLiteral("शुभ प्रभात नमस्ते दुनिया क्षत्रिय स्त्री"),
        QStringLiteral("e\u0301e\u0301e\u0301a\u0308o\u0308u\u0308 cafe\u0301 nai\u0308ve re\u0301sume\u0301"),
        QStringLiteral("👩‍👩‍👧‍👦 family 🇺🇦🇫🇷 flags 👍🏽 👨🏿‍💻 end"),
        QStringLiteral("iiiiiiiiiiii llllllll ....... ,,,,,,, ||||||| iiiiiiiiii"),
        QStringLiteral("fi fl ffi ffl office affluent waffle ruffian"),
        QStringLiteral("Hello שלום world עולם mixed 123 עברית text"),
    };
    QFont bold = QApplication::font();
    bold.setPixelSize(21);
    bold.setWeight(QFont::Bold);
    for (const QFont &font : {bodyFont(), ChatStyle::withEmojiFallback(bold)}) {
        const QFontMetrics metrics(font);
        for (const QString &text : texts) {
            SCOPED_TRACE(text.toStdString());
            ASSERT_LT(text.size(), 64);
            const int whole = metrics.horizontalAdvance(text);
            for (int width = 1; width <= whole + 4; width += 2)
                ASSERT_EQ(elidedLine(text, font, width), metrics.elidedText(text, Qt::ElideRight, width)) << "at " << width;
        }
    }
}

// A message in Arabic or Hebrew sits at the right of its bubble, one in a left-to-right script at
// the left; the bubble is wider than these short texts (its footer is).
TEST(MessageBubble, TextAlignsToTheSideItsDirectionStartsFrom)
{
    const QList<std::tuple<const char *, QString, bool>> cases = {
        {"arabic", QStringLiteral("مرحبا"), true},
        {"hebrew", QStringLiteral("שלום"), true},
        {"latin", "hello", false},
        {"hebrew over two paragraphs", QStringLiteral("שלום\nעולם"), true},
    };
    const BubbleContext context = bubbleContext();
    for (bool mine : {false, true}) {
        for (const auto &[name, text, rtl] : cases) {
            SCOPED_TRACE(std::string(name) + (mine ? " (own)" : " (peer)"));
            const BubbleLayout l = layoutMessageRow(message("m", mine, text, "2026-12-15T09:00:00+01:00"), std::nullopt, 800, context);
            ASSERT_FALSE(l.bodyText.isEmpty());
            ASSERT_LT(l.bodyText.size.width() + 20, l.bodyRect.width()) << "the bubble is wider than its text";
            QImage image(800, l.height, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter painter(&image);
            paintMessageRow(painter, l, {}, context);
            painter.end();
            int left = INT_MAX;
            int right = INT_MIN;
            for (int y = l.bodyRect.top(); y <= l.bodyRect.bottom(); ++y) {
                for (int x = l.bodyRect.left(); x <= l.bodyRect.right(); ++x) {
                    if (image.pixelColor(x, y).lightnessF() > 0.6) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
            }
            ASSERT_LE(left, right) << "the text is drawn";
            const int fromLeft = left - l.bodyRect.left();
            const int fromRight = l.bodyRect.right() - right;
            if (rtl) {
                EXPECT_LE(fromRight, 3);
                EXPECT_GT(fromLeft, 20);
            } else {
                EXPECT_LE(fromLeft, 3);
                EXPECT_GT(fromRight, 20);
            }
        }
    }
}

}  // namespace
