// The private chat's encryption and trust panels: the trust actions sheet, the report reasons, the
// trust and encryption explanations, the changed-key warning and the safety number with its QR code.
#include "screens/chat/chat_screen_panels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/qr/qr_code.h"
#include "screens/chat/chat_panels_detail.h"
#include "services/crypto/signal_safety_number.h"
#include "theme/chat_sheet_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "ui/dialog_kit.h"
#include "widgets/qr_code_painter.h"
#include "widgets/plain_text.h"

namespace quelto::chat_panels {

using namespace chat_panels_detail;

namespace {

// Logical pixels: the 190 code plus 12 on both sides gives a view of 214 by 214.
constexpr int kQrSide = 190;
constexpr int kQrMargin = 12;

// The QR code of the safety number on white with a margin.
class QrView : public QWidget {
public:
    // The text is encoded once here, so a repaint only draws the stored matrix. A new text needs a
    // new view.
    QrView(const QString &text, QWidget *parent) : QWidget(parent), m_matrix(QrMatrix::encode(text))
    {
        setObjectName(QStringLiteral("safetyNumberQr"));
        // The size is fixed because paintEvent() places the code at constant offsets; a view of
        // another size would show it off centre or cut.
        setFixedSize(kQrSide + 2 * kQrMargin, kQrSide + 2 * kQrMargin);
    }

protected:
    // The ground is filled over the whole widget first and the code is drawn inside the margin, so
    // a plain border stays around it. Scanners need that quiet zone to find the code's edges,
    // whatever colour the dialog has.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(ChatSheetStyle::kQrGround));
        paintQrCode(painter, QRectF(kQrMargin, kQrMargin, kQrSide, kQrSide), m_matrix);
    }

private:
    QrMatrix m_matrix;
};

// A list entry of the trust sheet.
QPushButton *trustEntry(const QString &name, const QString &icon, const QString &title, const QString &subtitle, bool enabled,
                        QWidget *parent)
{
    // The button has no text or icon of its own: a layout inside it carries the icon, title and
    // subtitle. A disabled entry sends no clicks, and its icon and title turn to the muted colour
    // to show it.
    auto *entry = new QPushButton(parent);
    entry->setObjectName(name);
    entry->setFlat(true);
    entry->setEnabled(enabled);
    entry->setCursor(Qt::PointingHandCursor);
    // QPushButton works out its size from its own text and icon, which are empty here, and not
    // from the layout inside it. Without this minimum the two lines of text would be squeezed.
    entry->setMinimumHeight(58);
    auto *row = new QHBoxLayout(entry);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(12);
    row->addWidget(iconLabel(icon, rgba(enabled ? VelmoraPalette::kPrestigeGold : VelmoraPalette::kMutedText), 24, entry));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *titleLabel = textLabel(title, entry, "trustEntryTitle", 0, true);
    QLabel *subtitleLabel = textLabel(subtitle, entry, "trustEntrySubtitle");
    const QRgb fore = enabled ? VelmoraPalette::kOnSurface : VelmoraPalette::kMutedText;
    titleLabel->setStyleSheet(ChatSheetStyle::textSheet(fore));
    subtitleLabel->setStyleSheet(ChatSheetStyle::textSheet(VelmoraPalette::kSecondaryText));
    // Mouse events pass through both texts to the button beneath, so the entry reacts as one
    // surface wherever it is pressed.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    subtitleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    row->addLayout(texts, 1);
    return entry;
}

}  // namespace

// Describes the sheet; its widgets come into being only when `build` is called. The sheet answers
// with "trust", "block" or "report" and carries out none of these itself, so whoever receives the
// answer does the work. `trusted` and `blocked` change just the icons, while the wording for
// either state has to arrive ready in `texts`.
SheetRequest trustSheet(const QString &peer, const QString &message, const TrustSheetTexts &texts, bool trusted, bool blocked,
                        bool reported, std::function<void()> onInfo)
{
    SheetRequest request;
    request.name = kTrustSheet;
    request.background = rgba(VelmoraPalette::kBackground);
    // Captures by value because the builder can run after this function has returned, when the
    // referenced arguments may be gone.
    request.build = [=](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        body->setObjectName(QStringLiteral("trustSheet"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(18, 4, 18, 18);
        column->setSpacing(8);
        auto *head = titleRow(QStringLiteral("shield"), rgba(VelmoraPalette::kPrestigeGold), QStringLiteral("QUELTO TRUST"), body);
        auto *info = new QToolButton(body);
        info->setObjectName(QStringLiteral("trustInfo"));
        info->setToolTip(plainToolTip(texts.whatIsTrust));
        info->setAutoRaise(true);
        info->setIcon(materialIcon(QStringLiteral("info_outline"), 20, rgba(VelmoraPalette::kSecondaryText)));
        // The explanation opens without an answer being given, since `close` is not called here.
        // An empty `onInfo` is skipped, as calling an empty std::function throws.
        QObject::connect(info, &QToolButton::clicked, info, [onInfo] {
            if (onInfo)
                onInfo();
        });
        head->addWidget(info);
        column->addLayout(head);
        column->addWidget(textLabel(peer, body, "trustPeer", 17, true));
        QLabel *why = textLabel(message, body, "trustMessage");
        why->setStyleSheet(ChatSheetStyle::textSheet(VelmoraPalette::kSecondaryText));
        column->addWidget(why);
        // This entry and the block entry stay enabled in both states, so a trusted or blocked peer
        // can still be acted on. Only the report entry switches off, once `reported` is set.
        QPushButton *trust = trustEntry(QStringLiteral("trustEntry:trust"), trusted ? QStringLiteral("verified") : QStringLiteral("verified_user"),
                                        texts.trustTitle, texts.trustSubtitle, true, body);
        QPushButton *block = trustEntry(QStringLiteral("trustEntry:block"), blocked ? QStringLiteral("lock_open") : QStringLiteral("block"),
                                        texts.blockTitle, texts.blockSubtitle, true, body);
        QPushButton *report = trustEntry(QStringLiteral("trustEntry:report"), QStringLiteral("flag"), texts.reportTitle,
                                         texts.reportSubtitle, !reported, body);
        // The three strings are the sheet's answers and must match what the receiver compares
        // with. Each handler holds its own copy of `close`, because the builder's parameter is a
        // reference that need not outlive the call.
        QObject::connect(trust, &QPushButton::clicked, trust, [close] { close(QStringLiteral("trust")); });
        QObject::connect(block, &QPushButton::clicked, block, [close] { close(QStringLiteral("block")); });
        QObject::connect(report, &QPushButton::clicked, report, [close] { close(QStringLiteral("report")); });
        column->addWidget(trust);
        column->addWidget(block);
        column->addWidget(report);
        return body;
    };
    return request;
}

// The answer is the text of the chosen reason, not its index, so the receiver gets exactly the
// string passed in `reasons`. With an empty list the dialog has its title and text but no reason
// button.
DialogRequest reportReasonDialog(const QString &title, const QString &text, const QStringList &reasons)
{
    DialogRequest request;
    request.name = kReportReason;
    request.title = title;
    request.build = [text, reasons](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(4, 0, 4, 12);
        column->addWidget(textLabel(text, body, "panelText"));
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        for (int i = 0; i < reasons.size(); ++i) {
            // The index goes only into the object name: the first button is "reason:0", the second
            // "reason:1".
            QPushButton *b = button(reasons[i], QStringLiteral("reason:%1").arg(i), false, body);
            // Each button needs its own copy, since the click comes long after the loop has ended.
            const QString label = reasons[i];
            QObject::connect(b, &QPushButton::clicked, b, [close, label] { close(label); });
            row->addWidget(b);
        }
        column->addLayout(row);
        return body;
    };
    return request;
}

// The title is drawn in the body beside the shield, so `request.title` stays unset, unlike in the
// report dialog. The single button answers true.
DialogRequest trustExplanation(const QString &title, const QString &text, const QString &buttonLabel)
{
    DialogRequest request;
    request.name = kTrustExplanation;
    request.build = [=](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(4, 4, 4, 12);
        column->setSpacing(14);
        column->addLayout(titleRow(QStringLiteral("shield"), rgba(VelmoraPalette::kPrestigeGold), title, body));
        column->addWidget(textLabel(text, body, "panelText"));
        QPushButton *ok = button(buttonLabel, QStringLiteral("panelYes"), true, body);
        QObject::connect(ok, &QPushButton::clicked, ok, [close] { close(true); });
        column->addWidget(ok, 0, Qt::AlignRight);
        return body;
    };
    return request;
}

// Both encryption dialogs come from choiceDialog(), which takes the declining label before the
// accepting one. The lock is put before the second label, so "Enable" becomes "🔒 Enable"; callers
// pass the text without it.
DialogRequest e2eeExplanation(const QString &title, const QString &text, const QString &notNow, const QString &enable)
{
    return choiceDialog(kE2eeExplanation, QStringLiteral("lock"), rgba(VelmoraPalette::kPrestigeGold), title, text, notNow,
                        QStringLiteral("🔒 ") + enable, true, true);
}

// Here the first label is for continuing and the second for verifying, so the order of the two
// texts matters: swapped, each button would carry the other's wording. The warning icon and orange
// set it apart from the explanation dialog.
DialogRequest e2eeKeyChanged(const QString &title, const QString &text, const QString &continueLabel, const QString &verify)
{
    return choiceDialog(kE2eeKeyChanged, QStringLiteral("warning"), rgba(VelmoraPalette::kWarningOrange), title, text,
                        continueLabel, verify, false, false);
}

// The safety number comes in two forms: `scannable` feeds the QR code and `display` is the text to
// read aloud or compare. Nothing is compared here: true means that the user pressed the button
// saying the codes match, and false that they pressed close. Storing the verified state is left to
// the receiver of the answer.
DialogRequest safetyNumberDialog(const SafetyNumberTexts &texts, const E2eeSafetyNumber &number, bool verified,
                                 std::function<void()> onCopy)
{
    DialogRequest request;
    request.name = kSafetyNumber;
    request.title = texts.title;
    request.build = [texts, number, verified, onCopy](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        body->setObjectName(QStringLiteral("safetyNumberDialog"));
        auto *outer = new QVBoxLayout(body);
        outer->setContentsMargins(0, 0, 0, 12);
        // Made without a parent because the scroll area takes ownership in setWidget() below.
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(4, 0, 4, 0);
        column->setSpacing(0);
        column->addWidget(textLabel(texts.explanation, content, "panelText"));
        column->addSpacing(18);
        column->addWidget(new QrView(number.scannable, content), 0, Qt::AlignHCenter);
        column->addSpacing(18);
        QLabel *digits = textLabel(number.display, content, "safetyNumberDigits");
        digits->setTextInteractionFlags(Qt::TextSelectableByMouse);
        digits->setAlignment(Qt::AlignCenter);
        QFont font = digits->font();
        font.setPixelSize(ChatSheetStyle::kSafetyDigitsPixels);
        font.setWeight(QFont::Bold);
        // Adds 1.1 pixels between characters, whatever the font size, to keep the long run of
        // digits readable.
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
        digits->setFont(font);
        column->addWidget(digits);
        if (verified) {
            column->addSpacing(12);
            auto *mark = new QHBoxLayout;
            mark->addStretch(1);
            mark->addWidget(iconLabel(QStringLiteral("verified"), rgba(VelmoraPalette::kVerified), 20, content));
            QLabel *label = textLabel(texts.verified, content, "safetyNumberVerified");
            // Kept on one line, so that the stretches on both sides centre the icon and the text
            // as a pair.
            label->setWordWrap(false);
            mark->addWidget(label);
            mark->addStretch(1);
            column->addLayout(mark);
        }
        auto *scroll = new QScrollArea(body);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(content);
        // Has to follow the filling of the column, as the size hint counts what is in it, the
        // verified mark included. Content 430 high gets a minimum of 430; content 700 high gets
        // 520, and the rest can be scrolled to.
        scroll->setMinimumHeight(std::min(content->sizeHint().height(), 520));
        outer->addWidget(scroll);
        // The buttons are laid out beneath the scroll area rather than in it, so they stay in view
        // while the number scrolls.
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        QPushButton *copy = button(texts.copy, QStringLiteral("safetyNumberCopy"), false, body);
        copy->setIcon(materialIcon(QStringLiteral("content_copy"), 16, rgba(VelmoraPalette::kAccent)));
        QPushButton *closeButton = button(texts.close, QStringLiteral("panelNo"), false, body);
        QPushButton *match = button(texts.codesMatch, QStringLiteral("panelYes"), true, body);
        match->setIcon(materialIcon(QStringLiteral("verified_user"), 16, rgba(VelmoraPalette::kOnAccent)));
        // Once verified there is nothing left to confirm: the button is greyed out, and the
        // buttons can then only answer false.
        match->setEnabled(!verified);
        // Copying leaves the dialog open, so the user can go on comparing. An empty `onCopy` makes
        // the click do nothing.
        QObject::connect(copy, &QPushButton::clicked, copy, [onCopy] {
            if (onCopy)
                onCopy();
        });
        QObject::connect(closeButton, &QPushButton::clicked, closeButton, [close] { close(false); });
        QObject::connect(match, &QPushButton::clicked, match, [close] { close(true); });
        row->addWidget(copy);
        row->addWidget(closeButton);
        row->addWidget(match);
        outer->addLayout(row);
        return body;
    };
    return request;
}

}  // namespace quelto::chat_panels
