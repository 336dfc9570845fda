#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace quelto {

class AppLanguageService;

// The first page until the splash screen takes its place: the brand mark, a greeting in the
// interface language and the language choice.
class StartPage : public QWidget {
    Q_OBJECT
public:
    explicit StartPage(AppLanguageService &language, QWidget *parent = nullptr);

    QLabel *greeting() const { return m_greeting; }
    QComboBox *languagePicker() const { return m_picker; }
    int renderCount() const { return m_renderCount; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();

    AppLanguageService &m_language;
    QLabel *m_greeting;
    QLabel *m_languageLabel;
    QComboBox *m_picker;
    int m_renderCount = 0;
};

}  // namespace quelto
