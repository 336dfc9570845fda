#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class QSequentialAnimationGroup;
class QVariantAnimation;

namespace quelto {

// The peer's round portrait on the call page: the avatar (or the name's first character in gold)
// in a gold ring whose glow pulses back and forth over 1800 ms while the call is being set up,
// unless the system asks to reduce animations. It sizes itself to its area: 74 % of the width, at
// most 320 and 80 % of the height.
class CallerPortrait : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPulseMs = 1800;

    explicit CallerPortrait(QWidget *parent = nullptr);

    void setAvatarBytes(const std::optional<QByteArray> &bytes);
    void setName(const QString &name);
    void setPulsing(bool pulsing);

    const QString &name() const { return m_name; }
    bool pulsing() const { return m_pulsing; }
    qreal diameter() const;
    qreal pulseValue() const { return m_pulse; }
    bool isAnimating() const;
    bool hasAvatar() const { return !m_avatar.isNull(); }

    // Starts or stops the pulse from the inputs and the system setting.
    void sync();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QByteArray> m_avatarBytes;
    QImage m_avatar;
    QString m_name;
    bool m_pulsing = false;
    qreal m_pulse = 0;
    QSequentialAnimationGroup *m_animation;
};

}  // namespace quelto
