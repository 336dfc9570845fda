#pragma once

#include <QList>
#include <QVariantMap>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace quelto {

// The bar of pinned messages above the list: a pin icon, a scrolling row of entries (each the
// message's text on one line, with a close button that unpins it) and the count "n/10". It takes
// no space while nothing is pinned.
class PinnedMessageBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 46;
    static constexpr int kEntryMaxWidth = 260;
    static constexpr int kEntrySpacing = 12;

    explicit PinnedMessageBanner(QWidget *parent = nullptr);

    // The pinned messages in list order (at most 10 are shown); `fallback` stands for a message
    // without text, `unpinTip` is the close buttons' tooltip.
    void setMessages(const QList<QVariantMap> &messages, const QString &fallback, const QString &unpinTip);
    QString counterText() const;
    // The texts of the entries, in order.
    QStringList entryTexts() const;

Q_SIGNALS:
    void jumpRequested(const QVariantMap &record);
    void unpinRequested(const QVariantMap &record);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QScrollArea *m_scroll;
    QWidget *m_row;
    QHBoxLayout *m_rowLayout;
    QLabel *m_counter;
    QList<QVariantMap> m_messages;
    QString m_fallback;
    QString m_unpinTip;
};

}  // namespace quelto
