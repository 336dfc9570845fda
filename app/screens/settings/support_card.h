#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "config/support_config.h"

#include <QVariantAnimation>

namespace quelto {

class AppLanguageService;
class ScreenHost;

// One network of the support card.
struct CryptoNetwork {
    QString id;  // the key of its explorer prefix in SupportWallets
    QString name;
    QString address;  // empty: not configured
    QString explorerPrefix;
    QRgb color = 0;
    QString icon;

    bool hasAddress() const { return !address.isEmpty(); }
    // The explorer's page of the address; invalid without an address or unless the prefix is an
    // http(s) address, so nothing else ever reaches the system's launcher.
    QUrl explorerUri() const;
};

// The animated tile of the settings page that opens the support card.
class VelmoraSupportTile : public QAbstractButton {
    Q_OBJECT
public:
    VelmoraSupportTile(QWidget *parent = nullptr);
    ~VelmoraSupportTile() override;

    void setTexts(const QString &title, const QString &subtitle);
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    // The pulse's value t (0 … 1), and its animation while the tile exists.
    double pulse() const { return m_pulse; }
    QVariantAnimation *animation() const { return m_animation; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QString m_title;
    QString m_subtitle;
    double m_pulse = 0.0;
    QPointer<QVariantAnimation> m_animation;
};

// The support card: the instruction, the list of networks with copy and QR buttons, the warning.
class SupportPaymentCard : public QWidget {
    Q_OBJECT
public:
    SupportPaymentCard(ScreenHost &host, AppLanguageService &language, const SupportWallets &wallets,
                       QWidget *parent = nullptr);

    // The twelve networks in display order over `wallets`.
    static QList<CryptoNetwork> networks(const SupportWallets &wallets);
    // The display form of an address: up to 18 characters as it is, else the first 9, "..." and
    // the last 6 (UTF-16 code units).
    static QString shortAddress(const QString &address);

    const QList<CryptoNetwork> &rows() const { return m_networks; }
    // Copies the full address; a snack bar when the page is still shown.
    void copyAddress(const CryptoNetwork &network);
    // The QR sheet of a network.
    void showQr(const CryptoNetwork &network);

    // A network of this build without an address: the line shown in place of the address, and
    // the notice a click on its copy or QR button (or the row) gives.
    static inline const QString kNoAddressLine = QStringLiteral("Адрес не задан в этой сборке");
    static QString noAddressNotice(const CryptoNetwork &network);
    static void explainMissingAddress(ScreenHost &host, const CryptoNetwork &network);

    // The sheet's content for a network (also used by the QR screenshot test).
    static QWidget *buildQrSheet(QWidget *parent, ScreenHost &host, AppLanguageService &language,
                                 const CryptoNetwork &network);

private:
    ScreenHost &m_host;
    AppLanguageService &m_language;
    QList<CryptoNetwork> m_networks;
};

}  // namespace quelto
