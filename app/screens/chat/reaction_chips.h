#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

class QVariantAnimation;

namespace quelto {

// The reactions of a private message as the bubble shows them: a chip per chosen emoji, in the
// order of the fixed emoji set, and a heart button while this user has not reacted.

// The 24 reaction emoji in chip order. Anything else (also the heart without U+FE0F) is no reaction.
const QStringList &reactionEmojis();
bool isReactionEmoji(const QString &emoji);

// user -> emoji of a record: its "reactions" map (blank users and foreign emoji dropped), else the
// users of the older "reactionUsers" list, each with "❤️". The record is not changed.
QMap<QString, QString> messageReactionsOf(const QVariantMap &record);

// Identity of the reaction state: "user:emoji" entries sorted by user, joined by "|".
QString reactionStateKey(const QVariantMap &record);

struct ReactionChip {
    QString emoji;
    int count = 0;
    bool selected = false;  // this user chose it
    bool operator==(const ReactionChip &) const = default;
};

struct ReactionRow {
    QList<ReactionChip> chips;
    bool showHeart = false;  // this user (signed in) has not reacted yet
    bool isEmpty() const { return chips.isEmpty(); }
};

// An empty row (no chips, no heart) for a message without reactions.
ReactionRow reactionRowFor(const QVariantMap &record, const QString &me);

// The short full-window burst that greets a newly added reaction: a tint, the emoji growing in
// the middle and eight small copies flying outwards. It ignores the pointer and removes itself.
class ReactionBurstOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 1350;
    static constexpr int kRemoveAfterMs = 1380;

    // Puts a burst over `window` (nothing for an emoji outside the set); gives the overlay or null.
    static ReactionBurstOverlay *show(QWidget *window, const QString &emoji);

    QString emoji() const { return m_emoji; }
    double progress() const { return m_t; }
    void setProgress(double t);  // for tests and screenshots
    // Opacity of the big emoji at t: 1 until 0.7, then down to 0 at 1.
    static double fadeAt(double t);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ReactionBurstOverlay(QWidget *window, const QString &emoji);
    QString m_emoji;
    double m_t = 0.0;
    QVariantAnimation *m_animation;
};

}  // namespace quelto
