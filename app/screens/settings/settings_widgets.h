#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

class QCheckBox;
class QLabel;

namespace quelto {

// One entry of the settings page: an icon, a title with a grey second line, and optionally a
// switch at the end (then the whole entry toggles it).
class SettingsEntry : public QAbstractButton {
    Q_OBJECT
public:
    SettingsEntry(const QString &objectName, const QString &icon, QWidget *parent = nullptr, bool withSwitch = false);

    void setTexts(const QString &title, const QString &subtitle);
    void setIconName(const QString &icon);
    // Red title and icon (sign-out, deleting).
    void setDanger(bool danger);

    QString title() const;
    QString subtitle() const;
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    // The switch, or null.
    QCheckBox *toggle() const { return m_switch; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    bool m_danger = false;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QCheckBox *m_switch = nullptr;
};

// The bold heading line above a section.
QLabel *settingsHeading(const QString &objectName, QWidget *parent);

}  // namespace quelto
