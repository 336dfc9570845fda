// The contents of the settings page's dialogs: the profile form, the language list, the support
// card and the text-colour swatches.
#include "screens/settings/settings_screen.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "screens/settings/support_card.h"
#include "services/language/app_language.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/settings_style.h"
#include "theme/velmora_palette.h"

namespace quelto {
namespace {

using Texts = SettingsScreenState::Texts;

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text keeps a label containing markup characters from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(KitStyle::text(VelmoraPalette::kSecondaryText, SettingsStyle::kCaptionPixelSize));
    return label;
}

// Builds the form from the profile map and answers through close: an invalid QVariant on cancel,
// or a map on save with the same three keys it read. The form checks nothing beyond the lengths.
QWidget *profileForm(QWidget *parent, const CloseWith &close, const QVariantMap &profile)
{
    auto *form = new QWidget(parent);
    form->setObjectName(QStringLiteral("profileForm"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *status = new QLineEdit(profile.value(QStringLiteral("statusText")).toString(), form);
    status->setObjectName(QStringLiteral("profileStatus"));
    status->setPlaceholderText(Texts::statusHint);
    // QLineEdit also cuts text it already holds, so a longer stored status is shortened here.
    status->setMaxLength(SettingsScreenState::kStatusMaxLength);
    auto *about = new QPlainTextEdit(profile.value(QStringLiteral("about")).toString(), form);
    about->setObjectName(QStringLiteral("profileAbout"));
    // Room for three lines plus 16 pixels for frame and margins; a line spacing of 17 gives 67.
    about->setFixedHeight(QFontMetrics(about->font()).lineSpacing() * 3 + 16);
    // The about text stops at its limit as the one-line fields do.
    QObject::connect(about, &QPlainTextEdit::textChanged, about, [about] {
        const QString text = about->toPlainText();
        if (text.size() > SettingsScreenState::kAboutMaxLength) {
            // setPlainText() would emit textChanged and re-enter this handler, so signals are
            // blocked for the replacement. It also puts the caret at the start, hence the move to
            // the end.
            const QSignalBlocker quiet(about);
            about->setPlainText(text.left(SettingsScreenState::kAboutMaxLength));
            about->moveCursor(QTextCursor::End);
        }
    });
    auto *region = new QLineEdit(profile.value(QStringLiteral("region")).toString(), form);
    region->setObjectName(QStringLiteral("profileRegion"));
    region->setMaxLength(SettingsScreenState::kRegionMaxLength);
    column->addWidget(fieldLabel(Texts::statusLabel, form));
    column->addWidget(status);
    column->addWidget(fieldLabel(Texts::aboutLabel, form));
    column->addWidget(about);
    column->addWidget(fieldLabel(Texts::regionLabel, form));
    column->addWidget(region);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(Texts::cancel, form);
    cancel->setObjectName(QStringLiteral("profileCancel"));
    auto *save = new QPushButton(Texts::save, form);
    save->setObjectName(QStringLiteral("profileSave"));
    save->setStyleSheet(KitStyle::buttonSheet(KitStyle::kFormButton, true));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addSpacing(8);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, form, [close] { close(QVariant()); });
    QObject::connect(save, &QPushButton::clicked, form, [close, status, about, region] {
        close(QVariantMap{{QStringLiteral("statusText"), status->text()},
                          {QStringLiteral("about"), about->toPlainText()},
                          {QStringLiteral("region"), region->text()}});
    });
    return form;
}

// Answers with the language code as soon as an entry is clicked; there is no separate confirm
// button.
QWidget *languageList(QWidget *parent, const CloseWith &close, const QString &current)
{
    auto *list = new QWidget(parent);
    list->setObjectName(QStringLiteral("languageList"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *group = new QButtonGroup(list);
    for (const AppLanguage &language : AppLanguage::all()) {
        auto *entry = new QRadioButton(language.flag + QStringLiteral("  ") + language.nativeName, list);
        entry->setObjectName(QStringLiteral("language-") + language.code);
        entry->setChecked(language.code == current);
        entry->setStyleSheet(SettingsStyle::languageEntry());
        group->addButton(entry);
        const QString code = language.code;
        // clicked comes from the user only, unlike toggled, so marking the current language above
        // cannot close the dialog. Clicking the language already chosen closes it too, with the
        // same code.
        QObject::connect(entry, &QRadioButton::clicked, list, [close, code] { close(code); });
        column->addWidget(entry);
    }
    return list;
}

// One round swatch; the chosen one has a light ring and a check mark.
class Swatch : public QAbstractButton {
public:
    Swatch(QRgb colour, bool selected, QWidget *parent) : QAbstractButton(parent), m_colour(colour), m_selected(selected)
    {
        setFixedSize(SettingsStyle::kSwatchSize, SettingsStyle::kSwatchSize);
        setCursor(Qt::PointingHandCursor);
        // The name carries the colour with its alpha, for example "swatch-#fff44336", so each
        // swatch can be found by its value.
        setObjectName(QStringLiteral("swatch-") + QColor::fromRgba(colour).name(QColor::HexArgb));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The circle is inset by 3 pixels because the pen is centred on its edge: the 3-pixel ring
        // reaches 1.5 pixels outwards and would otherwise be clipped.
        const QRectF area = QRectF(rect()).adjusted(3, 3, -3, -3);
        painter.setPen(m_selected ? QPen(QColor(SettingsStyle::kSwatchRing), 3) : QPen(QColor(VelmoraPalette::kOutline), 1));
        painter.setBrush(QColor::fromRgba(m_colour));
        painter.drawEllipse(area);
        if (m_selected) {
            // The mark is chosen for contrast by the weighted grey value. Yellow 0xFFFFEB3B has
            // grey 214 and gets kSwatchCheckDark; blue 0xFF2196F3 has 124 and gets
            // kSwatchCheckLight.
            const QColor mark = qGray(m_colour) > 140 ? QColor(SettingsStyle::kSwatchCheckDark) : QColor(SettingsStyle::kSwatchCheckLight);
            IconFont::instance().paint(painter, QStringLiteral("check"), area.adjusted(8, 8, -8, -8), mark);
        }
    }

private:
    QRgb m_colour;
    bool m_selected;
};

QWidget *textColorPicker(QWidget *parent, const CloseWith &close, qint64 current)
{
    auto *grid = new QWidget(parent);
    grid->setObjectName(QStringLiteral("textColorPicker"));
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SettingsStyle::kSwatchGap);
    const QList<QRgb> &swatches = SettingsScreenState::textColorSwatches();
    constexpr int kPerRow = 6;
    for (int i = 0; i < swatches.size(); ++i) {
        const QRgb colour = swatches.at(i);
        // The unsigned colour widens to a positive number, so 0xFFF44336 is compared as
        // 4294198070. The stored value must have the same form to be marked; if it matches no
        // swatch, none is marked.
        auto *swatch = new Swatch(colour, qint64(colour) == current, grid);
        QObject::connect(swatch, &QAbstractButton::clicked, grid, [close, colour] { close(qint64(colour)); });
        // Six per row, filled from the left: index 7 lands in row 1, column 1, both counted from
        // zero.
        layout->addWidget(swatch, i / kPerRow, i % kPerRow);
    }
    return grid;
}

}  // namespace

// Supplies the widget builders that SettingsScreenState calls without knowing the widgets. Each
// works in two steps: the first call fixes the data to show, and the returned ContentBuilder
// creates the widget once the dialog has a parent and a close function. The data is captured by
// value, since the second step can run after the first call's arguments are gone.
SettingsViews SettingsScreen::views(ScreenHost &host, const SettingsEnvironment &environment)
{
    SettingsViews views;
    views.profileForm = [](const QVariantMap &profile) -> ContentBuilder {
        return [profile](QWidget *parent, const CloseWith &close) { return profileForm(parent, close, profile); };
    };
    views.languageList = [](const QString &current) -> ContentBuilder {
        return [current](QWidget *parent, const CloseWith &close) { return languageList(parent, close, current); };
    };
    // The host and the language service are captured as pointers and must outlive the returned
    // views. The wallets are copied, so the environment object itself need not be kept.
    ScreenHost *hostPtr = &host;
    AppLanguageService *language = &environment.language;
    const SupportWallets wallets = environment.wallets;
    views.supportCard = [hostPtr, language, wallets]() -> ContentBuilder {
        return [hostPtr, language, wallets](QWidget *parent, const CloseWith &close) -> QWidget * {
            auto *box = new QWidget(parent);
            box->setObjectName(QStringLiteral("supportDialog"));
            auto *column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            auto *card = new SupportPaymentCard(*hostPtr, *language, wallets, box);
            // The card's height is a share of the window's height at the moment of building, or of
            // 720 without a parent. It is fixed, so later resizing of the window does not change
            // it.
            const QWidget *window = parent ? parent->window() : nullptr;
            const int height = window ? window->height() : 720;
            card->setFixedSize(SettingsScreenState::kSupportDialogWidth,
                               int(height * SettingsScreenState::kSupportDialogHeightFraction));
            column->addWidget(card);
            auto *closeButton = new QPushButton(language->text(QStringLiteral("close")), box);
            closeButton->setObjectName(QStringLiteral("supportClose"));
            QObject::connect(closeButton, &QPushButton::clicked, box, [close] { close(QVariant()); });
            column->addWidget(closeButton, 0, Qt::AlignRight);
            return box;
        };
    };
    views.textColorPicker = [](qint64 current) -> ContentBuilder {
        return [current](QWidget *parent, const CloseWith &close) { return textColorPicker(parent, close, current); };
    };
    return views;
}

}  // namespace quelto
