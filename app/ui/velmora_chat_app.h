#pragma once

#include <QList>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QWidget>

#include <functional>
#include <optional>

namespace quelto {

class AppLanguageService;
class Navigator;
class SnackBarHost;

// The root screen: the page stack in its wrapper, the snack bars over it, the main theme, the
// window title and the interface locale. It is built once; every change of the interface language
// rebuilds it in place: the locale and text direction change and every widget in it gets a
// LanguageChange event to re-render its texts, while the page stack and its pages stay as they are.
class VelmoraChatApp : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("QUELTO");
    // Builds the first page (the splash screen).
    using PageFactory = std::function<QWidget *()>;
    // Builds the wrapper around the page stack (it must show the page stack it is given).
    using PageWrapper = std::function<QWidget *(QWidget *pageStack)>;

    VelmoraChatApp(AppLanguageService &language, PageFactory firstPage, PageWrapper wrapper = {},
                   QWidget *parent = nullptr);
    ~VelmoraChatApp() override;

    Navigator *navigator() const { return m_navigator; }
    SnackBarHost *snackBars() const { return m_snackBars; }
    QWidget *pageWrapper() const { return m_wrapper; }

    // None while the language is "system" (the platform's locale applies).
    std::optional<QLocale> explicitLocale() const { return m_explicitLocale; }
    // The thirteen languages other than "system", in list order.
    static QList<QLocale> supportedLocales();
    int buildCount() const { return m_buildCount; }

Q_SIGNALS:
    void rebuilt();

protected:
    bool event(QEvent *event) override;

private:
    void rebuild();
    void loadToolkitTranslations(const QLocale &locale);

    AppLanguageService &m_language;
    Navigator *m_navigator;
    QWidget *m_wrapper;
    SnackBarHost *m_snackBars;
    std::optional<QLocale> m_explicitLocale;
    QTranslator m_toolkitTranslator;
    bool m_translatorInstalled = false;
    int m_buildCount = 0;
};

}  // namespace quelto
