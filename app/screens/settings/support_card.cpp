/*
 * Builds the support tile, the card listing the crypto networks, and the QR sheet for one network.
 * The wallet settings are turned once into a fixed-order list of networks, and every row, button
 * and sheet works on its own copy of an entry from it. Copying from a row and from the sheet ends
 * in the same helper, and each path checks for a missing address before it touches the clipboard
 * or opens a sheet. The host supplies the clipboard, snack bars, sheets and links; host and
 * language service are held by reference or pointer, so both must outlive the card and its sheets.
 */
#include "base/detach.h"
#include "screens/settings/support_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "platform/qr/qr_code.h"
#include "services/language/app_language.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/settings_style.h"
#include "theme/velmora_palette.h"
#include "ui/screen_host.h"
#include "widgets/qr_code_painter.h"
#include "widgets/velmora_brand.h"
#include "widgets/plain_text.h"

namespace quelto {
namespace {

// The head, the three dots and the tail add up to 9 + 3 + 6 = 18, the same as the limit, so
// shortening never makes a text longer. An address of 42 characters comes out as 18, and one of 19
// loses a single character of length. Keep the sum within the limit when changing a number.
constexpr int kShortLimit = 18;
constexpr int kShortHead = 9;
constexpr int kShortTail = 6;

// A network's badge: a rounded square in its colour with its icon in white.
class NetworkBadge : public QWidget {
public:
    NetworkBadge(QRgb color, QString icon, QWidget *parent) : QWidget(parent), m_color(color), m_icon(std::move(icon))
    {
        setFixedSize(SettingsStyle::kBadgeSize, SettingsStyle::kBadgeSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(m_color));
        painter.drawRoundedRect(rect(), SettingsStyle::kBadgeRadius, SettingsStyle::kBadgeRadius);
        // The icon is inset by 12 on each side, so kBadgeSize must stay well above 24 or nothing
        // of it is left.
        IconFont::instance().paint(painter, m_icon, QRectF(rect()).adjusted(12, 12, -12, -12), QColor(VelmoraPalette::kWhite));
    }

private:
    QRgb m_color;
    QString m_icon;
};

// A row of the list; a press anywhere on it outside its buttons opens the QR sheet.
class NetworkRow : public QWidget {
public:
    using QWidget::QWidget;
    // May stay empty; the release handler tests it before calling.
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only a left release with the pointer still inside the row counts, so dragging off the
        // row before letting go cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }
};

QLabel *centredNote(const QString &objectName, const QString &text, QRgb colour, int pixelSize, QWidget *parent,
                    bool bold = false)
{
    auto *label = new QLabel(text, parent);
    // Shows the text literally, so markup characters in a translation or an address are not
    // interpreted as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(KitStyle::text(colour, pixelSize, bold ? SettingsStyle::kBoldWeight : 0));
    return label;
}

QToolButton *rowButton(const QString &objectName, const QString &icon, const QString &tip, QWidget *parent,
                       bool available = true)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    // An unavailable button only looks muted. It stays enabled, because its click must still
    // arrive to explain that the address is missing.
    button->setIcon(materialIcon(icon, 20, QColor(available ? VelmoraPalette::kAccent : VelmoraPalette::kMutedText)));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(plainToolTip(tip));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The QR code on its white rounded panel.
class QrPanel : public QWidget {
public:
    // The text is encoded once, at construction, and repaints reuse the matrix. A panel for
    // another text has to be a new panel.
    QrPanel(const QString &text, QWidget *parent) : QWidget(parent), m_matrix(QrMatrix::encode(text))
    {
        // The side is the code plus padding on both sides, which is why paintEvent can place the
        // code at (pad, pad) with the full kQrSide.
        const int side = SettingsStyle::kQrSide + 2 * SettingsStyle::kQrPanelPadding;
        setFixedSize(side, side);
    }
    const QrMatrix &matrix() const { return m_matrix; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(SettingsStyle::kQrPanel));
        painter.drawRoundedRect(rect(), SettingsStyle::kQrPanelRadius, SettingsStyle::kQrPanelRadius);
        // Smoothing is wanted for the round corners only. On the code it would blur the module
        // edges into grey, which makes scanning harder.
        painter.setRenderHint(QPainter::Antialiasing, false);
        const int pad = SettingsStyle::kQrPanelPadding;
        // A null matrix leaves the white panel empty.
        if (!m_matrix.isNull())
            paintQrCode(painter, QRectF(pad, pad, SettingsStyle::kQrSide, SettingsStyle::kQrSide), m_matrix);
    }

private:
    QrMatrix m_matrix;
};

// Puts the full address on the clipboard; a notice while the page or sheet is still shown.
void copyFullAddress(ScreenHost &host, AppLanguageService &language, const CryptoNetwork &network)
{
    // Returns before the clipboard is written, so a click on a network without an address keeps
    // whatever the user had copied earlier.
    if (!network.hasAddress()) {
        SupportPaymentCard::explainMissingAddress(host, network);
        return;
    }
    // The copy happens whether or not the host is still shown; only the notice depends on that.
    host.setClipboardText(network.address);
    if (host.isShown())
        host.showSnackBar(SnackBarRequest::accent(language.text(QStringLiteral("addressCopied"))));
}

}  // namespace

QUrl CryptoNetwork::explorerUri() const
{
    // Without this check a prefix alone would pass as a valid link and open a page that belongs to
    // no address.
    if (address.isEmpty() || explorerPrefix.isEmpty())
        return {};
    // Strict parsing rejects malformed input, where the tolerant mode would try to repair it, so a
    // stray space in the address or prefix gives no link.
    const QUrl url(explorerPrefix + address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The result has to be valid, use http or https, and name a host. A file or mailto prefix
    // fails on the scheme, and a prefix with nothing after the scheme's slashes that could serve
    // as a host fails on the last test. Callers see an invalid URL in each case.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return {};
    return url;
}

// --- the tile ---

VelmoraSupportTile::VelmoraSupportTile(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("settingsSupportTile"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

VelmoraSupportTile::~VelmoraSupportTile()
{
    // The animation exists only after the first showing, hence the check. Stopping it here ends
    // the ticks while the tile's members are still alive; QObject deletes the animation itself
    // later, with the other children.
    if (m_animation)
        m_animation->stop();
}

void VelmoraSupportTile::setTexts(const QString &title, const QString &subtitle)
{
    m_title = title;
    m_subtitle = subtitle;
    setAccessibleName(title);
    update();
}

void VelmoraSupportTile::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    // Show events come again each time the tile reappears. The first one creates the animation and
    // later ones leave it as it is, so a second one never drives the same pulse.
    if (m_animation)
        return;
    // Made on first showing, owned by the tile: it ends with the tile.
    m_animation = new QVariantAnimation(this);
    // One loop runs 0, 1, 0 with the peak at half time, so rise and fall take kTilePulseMs each,
    // and equal ends let the loops join without a jump. The easing applies to the whole loop: a
    // quarter of the way in it gives about 0.146, which is 0.29 of the way to the peak.
    m_animation->setStartValue(0.0);
    m_animation->setKeyValueAt(0.5, 1.0);
    m_animation->setEndValue(0.0);
    m_animation->setDuration(2 * SettingsStyle::kTilePulseMs);
    m_animation->setEasingCurve(QEasingCurve::InOutSine);
    // A count of -1 repeats until the animation is stopped.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // The pulse is only stored here; paintEvent derives the glow, the scale and the ring from
        // it.
        m_pulse = value.toDouble();
        update();
    });
    m_animation->start();
}

QSize VelmoraSupportTile::sizeHint() const
{
    // The height leaves 14 pixels above and below the mark, matching the 14 to its left in
    // paintEvent. The width is only a suggestion, as the size policy lets the tile expand.
    return {360, SettingsStyle::kTileMarkSize + 28};
}

void VelmoraSupportTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so a one-pixel inset keeps the border's outer half from
    // being clipped at the widget's edge.
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    QLinearGradient fill(area.topLeft(), area.bottomRight());
    fill.setColorAt(0, QColor(SettingsStyle::kTileGradientTop));
    fill.setColorAt(1, QColor(SettingsStyle::kTileGradientBottom));
    painter.setBrush(fill);
    painter.setPen(QPen(QColor(SettingsStyle::kTileBorder), 1));
    painter.drawRoundedRect(area, SettingsStyle::kTileRadius, SettingsStyle::kTileRadius);

    const double t = m_pulse;
    const double side = SettingsStyle::kTileMarkSize;
    const QPointF centre(14 + side / 2, height() / 2.0);
    // The glow: soft rings fading outwards.
    QColor gold(SettingsStyle::kTileBorder);
    const double glowOpacity = 0.12 + 0.25 * t;
    const double blur = 10 + 12 * t;
    // Discs are drawn from the largest to the smallest, so they overlap and the glow grows denser
    // towards the mark. At t = 0 the outer one reaches 10 pixels past the mark with alpha 0.12 *
    // 0.25 / 4 = 0.0075, and the inner one reaches 2.5 pixels with 0.03. At t = 1 the outer reach
    // is 22 pixels.
    for (int i = 4; i >= 1; --i) {
        gold.setAlphaF(float(glowOpacity * 0.25 * (5 - i) / 4.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gold);
        const double r = side / 2 + blur * i / 4.0;
        painter.drawEllipse(centre, r, r);
    }
    // The saved state brings back the untransformed coordinates for the text and arrow below,
    // which therefore stay still while the mark pulses.
    painter.save();
    // Moving the origin to the centre first makes the scaling, from 0.96 to 1.04, grow the mark
    // evenly around its middle. Scaling first would shift it as well.
    painter.translate(centre);
    const double scale = 0.96 + 0.08 * t;
    painter.scale(scale, scale);
    painter.setBrush(QColor(SettingsStyle::kTileMarkCircle));
    gold.setAlphaF(float(0.55 + 0.45 * t));
    painter.setPen(QPen(gold, 2));
    // The radius is one less than half the side because half of the two-pixel pen lies outside the
    // circle, so the ring ends at side / 2 before scaling.
    painter.drawEllipse(QPointF(0, 0), side / 2 - 1, side / 2 - 1);
    // Loaded on the first paint and then shared by all tiles, which avoids decoding the image on
    // each tick. A QPixmap needs the running GUI application, so it should not become a
    // namespace-level constant.
    static const QPixmap mark(VelmoraBrand::kImageResource);
    const double image = side * 0.62;
    painter.drawPixmap(QRectF(-image / 2, -image / 2, image, image), mark, QRectF(mark.rect()));
    painter.restore();

    const double textLeft = 14 + side + 18;
    const double arrow = 22;
    // The text area ends at width - 42 and the arrow starts at width - 38, which leaves a gap of 4
    // pixels. On a tile 360 wide these are 318 and 322.
    const QRectF texts(textLeft, 0, width() - textLeft - arrow - 20, height());
    QFont titleFont = font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    QFont subtitleFont = font();
    subtitleFont.setPixelSize(12);
    painter.setFont(titleFont);
    painter.setPen(QColor(VelmoraPalette::kOnSurface));
    // Title and subtitle meet just below the middle: in a tile 80 high the title is aligned to end
    // at y = 42 and the subtitle to start there. Each is a single line, cut with an ellipsis when
    // it is wider than the text area.
    painter.drawText(texts.adjusted(0, 0, 0, -texts.height() / 2 + 2), Qt::AlignLeft | Qt::AlignBottom,
                     QFontMetrics(titleFont).elidedText(m_title, Qt::ElideRight, int(texts.width())));
    painter.setFont(subtitleFont);
    painter.setPen(QColor(VelmoraPalette::kSecondaryText));
    painter.drawText(texts.adjusted(0, texts.height() / 2 + 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                     QFontMetrics(subtitleFont).elidedText(m_subtitle, Qt::ElideRight, int(texts.width())));
    IconFont::instance().paint(painter, QStringLiteral("arrow_forward_ios"),
                               QRectF(width() - arrow - 16, (height() - arrow) / 2.0, arrow, arrow),
                               QColor(SettingsStyle::kTileBorder));
}

// --- the card ---

QList<CryptoNetwork> SupportPaymentCard::networks(const SupportWallets &wallets)
{
    namespace S = SettingsStyle;
    const QString &evm = wallets.evmAddress;
    // The table's order is the display order. Its addresses are references into the wallets
    // argument, valid only during this call; the loop makes the copies that leave it. Nine of the
    // twelve rows share the EVM address, so setting or clearing that one changes all nine.
    const struct {
        const char *id;
        const char *name;
        QRgb color;
        const char *icon;
        const QString &address;
    } table[] = {
        {"ethereum", "Ethereum", S::kEthereum, "diamond_outlined", evm},
        {"bitcoin", "Bitcoin", S::kBitcoin, "currency_bitcoin_rounded", wallets.bitcoinAddress},
        {"solana", "Solana", S::kSolana, "blur_on_rounded", wallets.solanaAddress},
        {"tron", "Tron", S::kTron, "change_history_rounded", wallets.tronAddress},
        {"linea", "Linea", S::kLinea, "crop_square_rounded", evm},
        {"arbitrum", "Arbitrum", S::kArbitrum, "layers_rounded", evm},
        {"arc", "Arc", S::kArc, "route_rounded", evm},
        {"bnb", "BNB Chain", S::kBnbChain, "token_rounded", evm},
        {"base", "Base", S::kBase, "horizontal_rule_rounded", evm},
        {"monad", "Monad", S::kMonad, "hexagon_outlined", evm},
        {"polygon", "Polygon", S::kPolygon, "hub_rounded", evm},
        {"optimism", "Optimism", S::kOptimism, "circle", evm},
    };
    QList<CryptoNetwork> out;
    for (const auto &row : table) {
        const QString id = QString::fromLatin1(row.id);
        // Trimming turns an address of blanks into an empty one, so it counts as not configured.
        // The prefix is looked up by id, which means that renaming an id here also needs the
        // matching key changed; a network without a prefix still gets its QR code, but its
        // explorer button is disabled.
        out.append(CryptoNetwork{id, QString::fromLatin1(row.name), row.address.trimmed(),
                                 wallets.explorerPrefixes.value(id), row.color, QString::fromLatin1(row.icon)});
    }
    return out;
}

QString SupportPaymentCard::shortAddress(const QString &address)
{
    if (address.size() <= kShortLimit)
        return address;
    return address.left(kShortHead) + QStringLiteral("...") + address.right(kShortTail);
}

// The list is built in the initialiser, before the body loops over it. Texts are read from the
// language service once, here, so a card that exists keeps the language it was built with.
SupportPaymentCard::SupportPaymentCard(ScreenHost &host, AppLanguageService &language, const SupportWallets &wallets,
                                       QWidget *parent)
    : QWidget(parent), m_host(host), m_language(language), m_networks(networks(wallets))
{
    setObjectName(QStringLiteral("supportPaymentCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(centredNote(QStringLiteral("cryptoInstruction"), m_language.text(QStringLiteral("cryptoInstruction")),
                                  VelmoraPalette::kOnSurface, 14, this));

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("supportNetworks"));
    // Lets the list follow the width of the viewport; with the horizontal bar switched off,
    // anything wider could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("supportNetworkList"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 4, 0);
    rows->setSpacing(0);
    for (int i = 0; i < m_networks.size(); ++i) {
        const CryptoNetwork network = m_networks.at(i);
        // Dividers go between rows only, so none stands above the first: twelve rows get eleven.
        if (i > 0) {
            auto *divider = new QWidget(list);
            divider->setFixedHeight(1);
            // Makes the bare widget paint the background from its style sheet; the divider
            // consists of nothing else.
            divider->setAttribute(Qt::WA_StyledBackground);
            divider->setStyleSheet(KitStyle::ground(VelmoraPalette::kOutline));
            rows->addWidget(divider);
        }
        auto *row = new NetworkRow(list);
        row->setObjectName(QStringLiteral("network-") + network.id);
        row->setCursor(Qt::PointingHandCursor);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(4, 8, 4, 8);
        line->setSpacing(12);
        line->addWidget(new NetworkBadge(network.color, network.icon, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new QLabel(network.name, row);
        name->setTextFormat(Qt::PlainText);
        name->setObjectName(QStringLiteral("name"));
        name->setStyleSheet(KitStyle::text(VelmoraPalette::kOnSurface, SettingsStyle::kTitlePixelSize, SettingsStyle::kTitleWeight));
        auto *address = new QLabel(row);
        address->setTextFormat(Qt::PlainText);
        address->setObjectName(QStringLiteral("address"));
        address->setStyleSheet(KitStyle::text(VelmoraPalette::kSecondaryText, SettingsStyle::kCaptionPixelSize));
        // The shortened form is cut once more at 220 pixels, in case a wide font makes even 18
        // characters too long. This is display text only: the copy and QR actions use the full
        // address from the network.
        address->setText(network.hasAddress()
                             ? QFontMetrics(address->font()).elidedText(shortAddress(network.address), Qt::ElideRight, 220)
                             : SupportPaymentCard::kNoAddressLine);
        texts->addWidget(name);
        texts->addWidget(address);
        line->addLayout(texts, 1);
        const bool available = network.hasAddress();
        QToolButton *copy = rowButton(QStringLiteral("copy"), QStringLiteral("content_copy"),
                                      available ? m_language.text(QStringLiteral("copyAddress")) : kNoAddressLine, row, available);
        QToolButton *qr = rowButton(QStringLiteral("qr"), QStringLiteral("qr_code"),
                                    available ? QStringLiteral("QR · ") + network.name : kNoAddressLine, row, available);
        line->addWidget(copy);
        line->addWidget(qr);
        // The lambdas capture the network by value, so each row keeps its own entry after the loop
        // variable is gone. They call into the card, which is safe from outliving it since the
        // card is the connection's context and the parent of the rows.
        connect(copy, &QToolButton::clicked, this, [this, network] { copyAddress(network); });
        connect(qr, &QToolButton::clicked, this, [this, network] { showQr(network); });
        // A tap on the row does the same as its QR button, including the notice for a missing
        // address.
        row->onTap = [this, network] { showQr(network); };
        // Without a configured address there is nothing to copy, show or look up: the row says so
        // in place of the address, its icons are muted, and a click on them tells why.
        row->setProperty("hasAddress", available);
        rows->addWidget(row);
    }
    // Takes up the spare height, so a short list stays at the top and its rows are not stretched
    // apart.
    rows->addStretch(1);
    // Handed over after its layout is in place, as QScrollArea expects of the widget it is given;
    // from here the scroll area owns the list.
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    column->addWidget(centredNote(QStringLiteral("cryptoWarning"), m_language.text(QStringLiteral("cryptoWarning")),
                                  SettingsStyle::kWarningText, 11, this));
}

void SupportPaymentCard::copyAddress(const CryptoNetwork &network)
{
    copyFullAddress(m_host, m_language, network);
}

// Static and given its host, because the copy helper calls it from the QR sheet too, where there
// is no card to call it on.
void SupportPaymentCard::explainMissingAddress(ScreenHost &host, const CryptoNetwork &network)
{
    if (host.isShown())
        host.showSnackBar(SnackBarRequest::plain(noAddressNotice(network)));
}

QString SupportPaymentCard::noAddressNotice(const CryptoNetwork &network)
{
    return QStringLiteral("Для сети ") + network.name
        + QStringLiteral(" в этой сборке не задан адрес: копировать и показывать QR-код нечего.");
}

void SupportPaymentCard::showQr(const CryptoNetwork &network)
{
    // The sheet's builder does not check the address itself, so this is where a network without
    // one is turned away.
    if (!network.hasAddress()) {
        explainMissingAddress(m_host, network);
        return;
    }
    SheetRequest sheet;
    // The network's id is part of the name, which gives the sheets of two networks different
    // names.
    sheet.name = QStringLiteral("qr:") + network.id;
    sheet.maxHeightFraction = 0.95;
    // The builder captures plain pointers and a copy of the network but not the card, so building
    // the content does not depend on the card still existing. The host and the language service do
    // have to exist at that time.
    ScreenHost *host = &m_host;
    AppLanguageService *language = &m_language;
    sheet.build = [host, language, network](QWidget *parent, const CloseWith &) {
        return buildQrSheet(parent, *host, *language, network);
    };
    detach(m_host.showSheet(std::move(sheet)));
}

// Static and independent of any card: all it needs comes in as arguments. Everything it creates
// hangs below the returned scroll area, which belongs to the given parent, so deleting that one
// widget removes the whole content.
QWidget *SupportPaymentCard::buildQrSheet(QWidget *parent, ScreenHost &host, AppLanguageService &language,
                                          const CryptoNetwork &network)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("supportQrSheet"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("supportQrContent"));
    content->setAttribute(Qt::WA_StyledBackground);
    content->setStyleSheet(SettingsStyle::qrContent());
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 8, 20, 20);
    column->setSpacing(14);
    auto *title = new QLabel(QStringLiteral("Account 1 / ") + network.name, content);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("qrTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(KitStyle::text(VelmoraPalette::kOnSurface, SettingsStyle::kQrTitlePixelSize, SettingsStyle::kBoldWeight));
    column->addWidget(title);
    // The code holds the bare address, in full and without a payment scheme or amount, so a
    // scanner reads the same text that the copy button gives.
    auto *panel = new QrPanel(network.address, content);
    panel->setObjectName(QStringLiteral("qrCode"));
    column->addWidget(panel, 0, Qt::AlignHCenter);
    column->addWidget(centredNote(QStringLiteral("qrAddressTitle"),
                                  language.text(QStringLiteral("cryptoAddress")) + QStringLiteral(" · ") + network.name,
                                  VelmoraPalette::kOnSurface, 14, content, true));
    auto *address = centredNote(QStringLiteral("qrAddress"), network.address, VelmoraPalette::kSecondaryText, 13, content);
    // Lets the user select the address by mouse or keyboard and compare or copy it without the
    // button.
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(address);

    auto *copy = new QPushButton(materialIcon(QStringLiteral("content_copy"), 18, QColor(VelmoraPalette::kOnAccent)),
                                 language.text(QStringLiteral("copyAddress")), content);
    copy->setObjectName(QStringLiteral("qrCopy"));
    copy->setFixedHeight(SettingsStyle::kSheetButtonHeight);
    copy->setCursor(Qt::PointingHandCursor);
    copy->setStyleSheet(SettingsStyle::qrCopyButton());
    column->addWidget(copy);
    auto *explorer = new QPushButton(materialIcon(QStringLiteral("open_in_new"), 18, QColor(VelmoraPalette::kAccent)),
                                     language.text(QStringLiteral("openExplorer")), content);
    explorer->setObjectName(QStringLiteral("qrExplorer"));
    explorer->setFixedHeight(SettingsStyle::kSheetButtonHeight);
    explorer->setCursor(Qt::PointingHandCursor);
    explorer->setStyleSheet(SettingsStyle::qrExplorerButton());
    // Computed once and used for both the button's state and its click, so the two cannot
    // disagree.
    const QUrl uri = network.explorerUri();
    explorer->setEnabled(uri.isValid());
    column->addWidget(explorer);
    column->addWidget(centredNote(QStringLiteral("cryptoWarning"), language.text(QStringLiteral("cryptoWarning")),
                                  SettingsStyle::kWarningText, 11, content));
    scroll->setWidget(content);

    ScreenHost *hostPtr = &host;
    AppLanguageService *languagePtr = &language;
    // The scroll area is the context object, so the connection ends with the sheet's content. The
    // lambda keeps its own copy of the network, as the reference passed in may be gone by the time
    // of a click.
    QObject::connect(copy, &QPushButton::clicked, scroll,
                     [hostPtr, languagePtr, network] { copyFullAddress(*hostPtr, *languagePtr, network); });
    QObject::connect(explorer, &QPushButton::clicked, scroll, [hostPtr, uri] {
        // The button is already disabled for an invalid address; the test keeps the same rule in
        // the handler, so openUrl depends on the URL and not on the button's state.
        if (uri.isValid())
            hostPtr->openUrl(uri);  // a launcher failure shows nothing
    });
    return scroll;
}

}  // namespace quelto
