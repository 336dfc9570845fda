/*
 * Checks the card that lists payment networks, each with a shortened address and buttons for
 * copying and for a QR sheet. The test wallets feed both networks() and the card; rows and buttons
 * are then found by their object names and clicked through QTest. What a click does is read from
 * the fake host: clipboard, snack bars, sheets and opened URLs. These records pile up, so the
 * tests clear them wherever an older entry could pass for a new one. Two tests also save a
 * screenshot and read its pixels.
 */
#include "support/qr_scan.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include "screens/settings/settings_fixture.h"
#include "screens/settings/support_card.h"
#include "support/screenshot.h"
#include "theme/velmora_palette.h"

namespace quelto::test {
namespace {

// Test addresses in each network's format; no real wallet.
const QString kEvm = QStringLiteral("0x000000000000000000000000000000000000dEaD");
const QString kBitcoin = QStringLiteral("bc1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh");
const QString kSolana = QStringLiteral("So11111111111111111111111111111111111111112");
const QString kTron = QStringLiteral("T9yD14Nj9j7xAB4dbGeiX9h8unkKHxuWwb");

// Gives every network an address, but only three an explorer prefix: one https and two with
// schemes that must be refused. The keys are network ids, and the address is appended to the
// prefix.
SupportWallets testWallets()
{
    SupportWallets wallets;
    wallets.evmAddress = kEvm;
    wallets.bitcoinAddress = kBitcoin;
    wallets.solanaAddress = kSolana + QStringLiteral("x");  // 44 characters
    wallets.tronAddress = kTron;
    wallets.explorerPrefixes = {{"bitcoin", "https://explorer.invalid/btc/address/"},
                                {"ethereum", "javascript:alert(1)//"},
                                {"base", "file:///etc/"}};
    return wallets;
}


class SupportCard : public ::testing::Test, public SettingsFixture {
protected:
    FakeScreenHost &host = signIn.host;
    // Resized and shown so that the rows are laid out before mouse clicks and screenshots use
    // their positions.
    std::unique_ptr<SupportPaymentCard> card(const SupportWallets &with = testWallets())
    {
        auto made = std::make_unique<SupportPaymentCard>(host, signIn.language, with);
        made->resize(420, 500);
        made->show();
        return made;
    }
    // Relies on the object name "network-" plus the id. The result is null for an unknown id, so
    // tests check it before use where they look a row up for the first time.
    static QWidget *row(SupportPaymentCard &c, const QString &id) { return c.findChild<QWidget *>("network-" + id); }
};

TEST_F(SupportCard, AddressesAreShortenedAfterEighteenCharacters)
{
    const struct {
        int length;
        bool whole;
    } cases[] = {{18, true}, {19, false}, {34, false}, {42, false}, {44, false}};
    for (const auto &c : cases) {
        QString address;
        // Neighbouring letters differ, so a cut at the wrong place changes the text. A run of one
        // letter would hide it.
        for (int i = 0; i < c.length; ++i)
            address.append(QChar('a' + i % 26));
        const QString shown = SupportPaymentCard::shortAddress(address);
        if (c.whole) {
            EXPECT_EQ(shown, address) << c.length;
        } else {
            EXPECT_EQ(shown, address.left(9) + "..." + address.right(6)) << c.length;
            // Nine characters, three dots and six characters make 18, the same as the longest
            // address shown whole. A 19-character address thus loses four characters from its
            // middle and ends up one shorter.
            EXPECT_EQ(shown.size(), 18) << c.length;
        }
    }
}

TEST_F(SupportCard, TheListHoldsTwelveNetworksAndTheEvmOnesShareOneAddress)
{
    const QList<CryptoNetwork> networks = SupportPaymentCard::networks(testWallets());
    QStringList names;
    for (const CryptoNetwork &n : networks)
        names.append(n.name);
    // The order is part of the check, and the lines below pick networks by position: 0 Ethereum, 1
    // Bitcoin, 2 Solana, 3 Tron, 8 Base.
    EXPECT_EQ(names, (QStringList{"Ethereum", "Bitcoin", "Solana", "Tron", "Linea", "Arbitrum", "Arc", "BNB Chain",
                                  "Base", "Monad", "Polygon", "Optimism"}));
    int evm = 0;
    for (const CryptoNetwork &n : networks)
        if (n.address == kEvm)
            ++evm;
    // Twelve networks less Bitcoin, Solana and Tron, which have addresses of their own.
    EXPECT_EQ(evm, 9);
    EXPECT_EQ(networks.at(2).address.size(), 44);
    // Only an http(s) explorer is ever opened.
    EXPECT_EQ(networks.at(1).explorerUri(), QUrl("https://explorer.invalid/btc/address/" + kBitcoin));
    EXPECT_FALSE(networks.at(0).explorerUri().isValid());  // javascript:
    EXPECT_FALSE(networks.at(8).explorerUri().isValid());  // file:
    EXPECT_FALSE(networks.at(3).explorerUri().isValid());  // none configured
}

TEST_F(SupportCard, CopyAndQrUseTheFullAddress)
{
    auto c = card();
    QWidget *bitcoin = row(*c, "bitcoin");
    ASSERT_NE(bitcoin, nullptr);
    // The label holds the short form, so copying must take the address from the network and not
    // from the label.
    EXPECT_EQ(bitcoin->findChild<QLabel *>("address")->text(), kBitcoin.left(9) + "..." + kBitcoin.right(6));
    auto *qr = bitcoin->findChild<QToolButton *>("qr");
    EXPECT_EQ(qr->toolTip(), "QR · Bitcoin");
    EXPECT_EQ(bitcoin->findChild<QToolButton *>("copy")->toolTip(), "Копировать адрес");

    QTest::mouseClick(bitcoin->findChild<QToolButton *>("copy"), Qt::LeftButton);
    EXPECT_EQ(host.clipboard, kBitcoin);
    EXPECT_EQ(host.lastSnackBarText(), "Адрес скопирован");

    // Every EVM row copies the same address.
    for (const char *id : {"ethereum", "linea", "polygon", "optimism"}) {
        // Cleared for each id, since the row before leaves the same address behind and a button
        // that does nothing would pass.
        host.clipboard.clear();
        QTest::mouseClick(row(*c, id)->findChild<QToolButton *>("copy"), Qt::LeftButton);
        EXPECT_EQ(host.clipboard, kEvm) << id;
    }

    QTest::mouseClick(qr, Qt::LeftButton);
    ASSERT_EQ(host.sheets.size(), 1);
    EXPECT_EQ(host.sheets.last().name, "qr:bitcoin");
    // The host only records the request, so the test builds the sheet itself. Without a parent
    // widget the unique_ptr is its sole owner. The callback for the sheet's result is ignored.
    std::unique_ptr<QWidget> sheet(host.sheets.last().build(nullptr, [](const QVariant &) {}));
    EXPECT_EQ(sheet->findChild<QLabel *>("qrTitle")->text(), "Account 1 / Bitcoin");
    EXPECT_EQ(sheet->findChild<QLabel *>("qrAddress")->text(), kBitcoin);
    auto *explorer = sheet->findChild<QPushButton *>("qrExplorer");
    // Bitcoin is the one network here with an https prefix, so its button has to be usable.
    ASSERT_TRUE(explorer->isEnabled());
    QTest::mouseClick(explorer, Qt::LeftButton);
    // Comparing the whole list also proves that the click opened just one URL.
    EXPECT_EQ(host.openedUrls, QList<QUrl>{QUrl("https://explorer.invalid/btc/address/" + kBitcoin)});
    // The copy button of the row left this very address here; without clearing, the sheet's button
    // would not be tested.
    host.clipboard.clear();
    QTest::mouseClick(sheet->findChild<QPushButton *>("qrCopy"), Qt::LeftButton);
    EXPECT_EQ(host.clipboard, kBitcoin);

    // Tapping the row opens the same sheet.
    QTest::mouseClick(bitcoin, Qt::LeftButton, {}, QPoint(100, 10));
    // One sheet from the QR button and one from the row.
    EXPECT_EQ(host.sheets.size(), 2);
}

// A network without an address says so where the address would be, mutes its icons, and a click
// on the copy or QR button or on the row tells why nothing is copied or shown; the picture is read.
TEST_F(SupportCard, ARowWithoutAnAddressSaysWhy)
{
    SupportWallets wallets = testWallets();
    wallets.tronAddress.clear();
    // One empty field takes the address from all nine EVM networks; ethereum and base stand for
    // them below.
    wallets.evmAddress.clear();
    auto c = card(wallets);
    for (const char *id : {"tron", "ethereum", "base"}) {
        SCOPED_TRACE(id);
        QWidget *r = row(*c, id);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->findChild<QLabel *>("address")->text(), SupportPaymentCard::kNoAddressLine);
        for (const char *button : {"copy", "qr"}) {
            host.snackBars.clear();
            auto *b = r->findChild<QToolButton *>(button);
            // The buttons stay enabled although there is nothing to copy, because Qt sends no
            // click from a disabled button and the explanation would not appear.
            ASSERT_TRUE(b->isEnabled());
            EXPECT_EQ(b->toolTip(), SupportPaymentCard::kNoAddressLine);
            QTest::mouseClick(b, Qt::LeftButton);
            ASSERT_EQ(host.snackBars.size(), 1) << button;
            EXPECT_TRUE(host.lastSnackBarText().contains("не задан адрес")) << host.lastSnackBarText().toStdString();
        }
        host.snackBars.clear();
        QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(100, 10));
        EXPECT_EQ(host.snackBars.size(), 1);
    }
    // The counterpart: a row whose address is set must not show the line, even in a card where
    // others do.
    EXPECT_NE(row(*c, "bitcoin")->findChild<QLabel *>("address")->text(), SupportPaymentCard::kNoAddressLine);
    EXPECT_TRUE(host.clipboard.isEmpty());
    EXPECT_TRUE(host.sheets.isEmpty());

    // The muted icon of a row without an address next to the gold one of a row with it.
    const QImage shot(saveScreenshot(c.get(), "support_card_missing_address"));
    ASSERT_FALSE(shot.isNull());
    // Maps the button's rectangle into the card's coordinates, because the screenshot covers the
    // whole card, and looks for one pixel close to the accent colour. QRect::bottom() and right()
    // belong to the rectangle: top 10 and height 20 give bottom 29, hence the <= in both loops.
    const auto iconHasGold = [&](const char *id) {
        QToolButton *b = row(*c, id)->findChild<QToolButton *>("copy");
        const QRect area(b->mapTo(c.get(), QPoint(0, 0)), b->size());
        const QColor gold(VelmoraPalette::kAccent);
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor p = shot.pixelColor(x, y);
                // Each channel may differ by up to 23, which leaves room for the smoothed edges of
                // a thin icon.
                if (std::abs(p.red() - gold.red()) < 24 && std::abs(p.green() - gold.green()) < 24 && std::abs(p.blue() - gold.blue()) < 24)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(iconHasGold("bitcoin"));
    EXPECT_FALSE(iconHasGold("tron"));
}

TEST_F(SupportCard, TheQrSheetScansToTheFullAddress)
{
    // The scan needs this external program. Without it the test fails with a clear message instead
    // of passing unchecked.
    ASSERT_FALSE(QStandardPaths::findExecutable("zbarimg").isEmpty()) << "zbar-tools is missing";
    for (const CryptoNetwork &network : SupportPaymentCard::networks(testWallets())) {
        // One network with an address of its own and one with the shared EVM address are enough.
        if (network.id != "bitcoin" && network.id != "ethereum")
            continue;
        std::unique_ptr<QWidget> sheet(SupportPaymentCard::buildQrSheet(nullptr, host, signIn.language, network));
        sheet->resize(420, 760);
        const QString path = saveScreenshot(sheet.get(), "settings_qr_sheet_" + network.id);
        ASSERT_FALSE(path.isEmpty());
        const QImage picture(path);
        // Scans the saved picture, so the drawing, colours and margin of the code are tested along
        // with its content. The std::string form makes a mismatch readable in the test output.
        EXPECT_EQ(quelto::test::scanQrCode(picture).toStdString(), network.address.toStdString());
        QWidget *code = sheet->findChild<QWidget *>("qrCode");
        // 278: the code itself and 14 on either side of it.
        EXPECT_EQ(code->width(), 250 + 2 * 14);
        // The title shows in light text on the sheet's dark surface.
        const QPoint title = sheet->findChild<QLabel *>("qrTitle")->geometry().center();
        // Reads the pixel at the left edge, level with the title, so it meets the background and
        // not a letter. qGray goes from 0 for black to 255 for white.
        EXPECT_LT(qGray(picture.pixel(0, title.y())), 80);
    }
}

}  // namespace
}  // namespace quelto::test
