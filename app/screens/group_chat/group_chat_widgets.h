#pragma once

#include <QLineEdit>
#include <QList>
#include <QVariantMap>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;

namespace quelto {

class AvatarWidget;

// A round icon button of the group page's bars.
QToolButton *groupBarButton(QWidget *parent, const QString &icon, const QString &tip, const QString &name);

// The group page's header: back (as a page), the group icon, name and subtitle (tapping them
// opens the members), the call buttons (hidden until group calls are wired), search, members and,
// for the creator, adding members.
class GroupChatHeader : public QWidget {
    Q_OBJECT
public:
    explicit GroupChatHeader(QWidget *parent = nullptr);

    void setShowBack(bool show);
    void setTitle(const QString &name);
    // Gold and bold while someone types.
    void setSubtitle(const QString &text, bool typing);
    void setSearchOpen(bool open);
    void setCanAddMembers(bool can);
    void setCallButtonsShown(bool shown);

    QLabel *title() const { return m_title; }
    QLabel *subtitle() const { return m_subtitle; }
    QToolButton *searchButton() const { return m_search; }
    QToolButton *addButton() const { return m_add; }
    QToolButton *membersButton() const { return m_members; }

Q_SIGNALS:
    void backRequested();
    void membersRequested();
    void searchToggled();
    void addMembersRequested();
    void audioCallRequested();
    void videoCallRequested();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QToolButton *m_back;
    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_titleArea;
    QToolButton *m_audio;
    QToolButton *m_video;
    QToolButton *m_search;
    QToolButton *m_members;
    QToolButton *m_add;
};

// The search bar under the header: the field with its counter, previous, next and close.
class GroupSearchBar : public QWidget {
    Q_OBJECT
public:
    explicit GroupSearchBar(QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QLabel *counter() const { return m_counter; }
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    void setCounter(const QString &text, bool hasMatches);

Q_SIGNALS:
    void textChanged(const QString &text);
    void previousRequested();
    void nextRequested();
    void closeRequested();

private:
    QLineEdit *m_field;
    QLabel *m_counter;
    QToolButton *m_previous;
    QToolButton *m_next;
    QToolButton *m_close;
};

// The strip of pinned messages above the list, in message time order.
class GroupPinnedStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kChipMaxWidth = 250;
    explicit GroupPinnedStrip(QWidget *parent = nullptr);

    // Hidden when `pinned` is empty.
    void setPinned(const QList<QVariantMap> &pinned);
    QLabel *countLabel() const { return m_count; }
    // The chips' texts, for tests.
    QStringList chipTexts() const;

Q_SIGNALS:
    void jumpRequested(const QVariantMap &message);
    void unpinRequested(const QVariantMap &message);

private:
    QLabel *m_count;
    QScrollArea *m_scroll;
    QWidget *m_row;
    QHBoxLayout *m_rowLayout;
};

// The members sheet's content: the group line and one row per member, the creator marked.
QWidget *buildGroupMembersSheet(QWidget *parent, const QString &name, const QStringList &members, const QString &creator);

}  // namespace quelto
