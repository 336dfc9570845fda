#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace quelto {

// The header's avatar of the peer: a 22 px circle with the picture (or the initial) inside a 2 px
// ring that tells the peer's state — gold when trusted, else mint green when online, else neutral,
// with a soft glow in the gold and green cases — a mint dot at the lower right while online, and
// an outer halo: green while online and not typing, gold while typing, gold also under the pointer
// for a peer who is neither. Under the pointer the halo is stronger and the avatar grows to 1.045
// times its size over 150 ms. It has no action; it reports the pointer entering and leaving.
class ChatHeaderAvatar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRadius = 22;
    static constexpr double kHoverScale = 1.045;

    enum class Ring { trusted, online, neutral };
    enum class Halo { none, online, typing, hover };

    explicit ChatHeaderAvatar(QWidget *parent = nullptr);

    void setName(const QString &name);
    // Base64; an absent, empty or undecodable value shows the initial.
    void setAvatarText(const QString &base64);
    void setPresence(bool online, bool typing, bool trusted);
    // The page's hover flag, so the halo follows the state rather than this widget alone.
    void setHovered(bool hovered);

    bool hasPicture() const { return !m_image.isNull(); }
    QString initial() const { return m_initial; }
    Ring ring() const;
    Halo halo() const;
    bool showsOnlineDot() const { return m_online; }
    double scale() const { return m_scale; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void hoverChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_text;
    QString m_initial = QStringLiteral("?");
    QImage m_image;
    bool m_online = false;
    bool m_typing = false;
    bool m_trusted = false;
    bool m_hovered = false;
    double m_scale = 1.0;
    QVariantAnimation *m_grow;
};

}  // namespace quelto
