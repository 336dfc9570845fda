/*
 * Declares the page widget, which owns the state object behind it and the host through which that
 * state asks whether it is shown and replaces the page. The widget pointers are filled during
 * construction, so the accessors can be used on any finished page. What they return is refreshed
 * from the state, so lasting changes belong in the state and not in the widgets.
 */
#pragma once

#include <QWidget>

#include <memory>

#include "screens/auth/auth_screen_state.h"
#include "ui/widget_screen_host.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace quelto {

class BusyIndicator;

// The sign-in and registration page: renders AuthScreenState and forwards the user's input to it.
// It opens (fills the fields, maybe signs in by itself) as soon as it is built.
class AuthScreen : public QWidget {
    Q_OBJECT
public:
    explicit AuthScreen(SignInEnvironment environment, AuthScreenState::Timings timings = {},
                        QWidget *parent = nullptr);
    ~AuthScreen() override;

    // Gives access to operations such as showNotice(). The reference is valid as long as the page
    // exists.
    AuthScreenState &state() { return *m_state; }

    // The widgets stay owned by the page; callers must not delete them or keep the pointers beyond
    // its lifetime.
    QLabel *brandImage() const { return m_brandImage; }
    QLabel *caption() const { return m_caption; }
    QLabel *heading() const { return m_heading; }
    QLabel *languageLabel() const { return m_languageLabel; }
    QComboBox *languagePicker() const { return m_languagePicker; }
    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *passwordField() const { return m_password; }
    QLabel *errorBanner() const { return m_errorBanner; }
    BusyIndicator *progress() const { return m_progress; }
    QLabel *loadingLine() const { return m_loadingLine; }
    QPushButton *mainButton() const { return m_mainButton; }
    QPushButton *modeSwitch() const { return m_modeSwitch; }
    QLabel *tagline() const { return m_tagline; }
    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    void render();
    // The controller belongs to the state, so this must be called after the state is created.
    void bind(QLineEdit *field, TextFieldController &controller);

    // The host outlives the state, which refers to it.
    WidgetScreenHost m_host;
    std::unique_ptr<AuthScreenState> m_state;

    // Plain pointers without ownership: Qt's parent tree deletes the widgets together with the
    // page.
    QScrollArea *m_scroll = nullptr;
    QLabel *m_brandImage = nullptr;
    QLabel *m_productName = nullptr;
    QLabel *m_caption = nullptr;
    QFrame *m_card = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_languageLabel = nullptr;
    QComboBox *m_languagePicker = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_errorBanner = nullptr;
    BusyIndicator *m_progress = nullptr;
    QLabel *m_loadingLine = nullptr;
    QPushButton *m_mainButton = nullptr;
    QPushButton *m_modeSwitch = nullptr;
    QLabel *m_tagline = nullptr;
};

}  // namespace quelto
