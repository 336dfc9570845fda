/*
 * Turns the questions, cards and lists of the group call page into request objects, whose content
 * is built only when the host runs their build function. The simple questions go through the
 * shared choice dialog, while the promote dialog and the sheets supply a build lambda that creates
 * the widgets and receives a close callback. Clicks report back by calling close with a value,
 * except for the contact answers on the user card, which go through callbacks in its content. The
 * user card is also the one panel that stays live: two of its layouts are refilled when their
 * watchers report a change.
 */
#include "screens/group_call/group_call_panels.h"

#include "base/values.h"
#include "screens/group_call/group_call_moderation.h"
#include "screens/group_call/group_call_rules.h"
#include "theme/call_style.h"
#include "theme/group_call_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "ui/avatar_image.h"
#include "ui/dialog_kit.h"
#include "widgets/elided_text.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include "widgets/plain_text.h"

namespace quelto::group_call_panels {

namespace {

using dialog_kit::ChoiceButton;

// Supplies defaults so that callers name only what differs. Callers that need the text on one line
// switch word wrap off on the returned label.
QLabel *label(const QString &text, QWidget *parent, const QString &name = {}, int pointSize = 0, bool bold = false)
{
    return dialog_kit::dialogLabel(text, parent, {name, pointSize, bold, false});
}

// Fixes the compact style in one place, as buttonRow does for whole rows, so the answer buttons on
// the card match those of the promote dialog.
QPushButton *button(const ChoiceButton &spec, QWidget *parent)
{
    return dialog_kit::choiceButton(spec, KitStyle::kCompactButton, parent);
}

QHBoxLayout *buttonRow(const QList<ChoiceButton> &buttons, const CloseWith &close, QWidget *parent)
{
    return dialog_kit::choiceButtonRow(buttons, close, KitStyle::kCompactButton, parent);
}

// A round picture of a user: the avatar, else the initial in gold on dark blue.
class RoundAvatar : public QWidget {
public:
    // The widget is a fixed square of twice the radius, so a radius of 36 gives 72 by 72.
    RoundAvatar(std::optional<QImage> image, QString name, int radius, QWidget *parent)
        : QWidget(parent), m_image(std::move(image)), m_name(std::move(name)), m_radius(radius)
    {
        setFixedSize(radius * 2, radius * 2);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addEllipse(QRectF(rect()));
        // The clip is set before anything is drawn, so the background, the picture and the initial
        // are all cut to the circle.
        painter.setClipPath(clip);
        painter.fillRect(rect(), QColor(VelmoraPalette::kContainer));
        // The optional may be set and still hold a null image, so both are tested; in either case
        // the initial is drawn instead.
        if (m_image && !m_image->isNull()) {
            // Expanding covers the whole circle without distorting the picture, and the offset
            // turns negative on the longer axis. A 200 by 100 image in a 72 by 72 widget scales to
            // 144 by 72 and is drawn from x = -36, so the same amount is cut on both sides.
            const QSizeF scaled = QSizeF(m_image->size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
            painter.drawImage(QRectF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height()),
                              *m_image);
            return;
        }
        QFont font = this->font();
        // The letter grows with the circle but does not go below 8 pixels: a radius of 36 gives a
        // 36 pixel font.
        font.setPixelSize(std::max(8, m_radius));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(CallStyle::kGold));
        painter.drawText(rect(), Qt::AlignCenter, avatarInitial(m_name));
    }

private:
    std::optional<QImage> m_image;
    QString m_name;
    int m_radius;
};

// Lays out icon, caption and value in one line, with a stretch that pushes the value to the right
// edge. The caption also ends up in the object name, so changing the visible text changes the name
// the row is found by.
QWidget *infoRow(const QString &icon, const QString &name, const QString &value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("ProfileInfoRow:") + name);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    auto *glyph = new QLabel(row);
    glyph->setTextFormat(Qt::PlainText);
    glyph->setPixmap(IconFont::instance().pixmap(icon, 18, QColor(VelmoraPalette::kSecondaryText)));
    layout->addWidget(glyph);
    layout->addWidget(label(name, row, {}, 0, false));
    layout->addStretch(1);
    auto *valueLabel = new QLabel(row);
    valueLabel->setTextFormat(Qt::PlainText);
    valueLabel->setObjectName(QStringLiteral("value"));
    valueLabel->setText(elidedLine(value, valueLabel->font(), 260));
    // The label may show the value cut to fit 260, so the tooltip is given the whole of it.
    valueLabel->setToolTip(plainToolTip(value));
    layout->addWidget(valueLabel);
    return row;
}

// A tile at least 92 high: the icon in the tint, the title and an optional subtitle, on the tint at
// 14 % with a border at 50 %; without an action it takes no taps.
QWidget *userAction(const QString &icon, const QString &title, std::function<void()> action, const QString &subtitle,
                    QRgb tint, QWidget *parent)
{
    auto *tile = new QToolButton(parent);
    tile->setObjectName(QStringLiteral("CallUserAction:") + title);
    tile->setMinimumHeight(92);
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    tile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tile->setIcon(materialIcon(icon, 26, QColor(tint)));
    tile->setIconSize(QSize(26, 26));
    // A tool button has a single text, so the subtitle goes on a second line of it; an empty
    // subtitle leaves the title without a trailing line break.
    tile->setText(subtitle.isEmpty() ? title : title + QLatin1Char('\n') + subtitle);
    // An empty std::function converts to false, which disables the tile and skips the connection
    // below. The "Запрос отправлен" and "Проверяем связь..." tiles of the card pass {} for this
    // reason and serve as plain notices.
    tile->setEnabled(bool(action));
    tile->setStyleSheet(GroupCallStyle::cardTileSheet(tint));
    if (action)
        QObject::connect(tile, &QToolButton::clicked, tile, [action] { action(); });
    return tile;
}

// A missing profile and a value that is blank after trimming give the same fallback text, so an
// info row is not left without a value.
QString profileText(const std::optional<QVariantMap> &profile, const QString &key)
{
    const QString value = profile ? asText(profile->value(key)).trimmed() : QString();
    return value.isEmpty() ? QStringLiteral("Не указано") : value;
}

}  // namespace

DialogRequest joinModeDialog()
{
    // Each button carries its label, its icon name and then the value the dialog closes with. The
    // first button has an empty icon name.
    return dialog_kit::choiceDialog({kJoinMode, QStringLiteral("Как присоединиться?"),
                        QStringLiteral("Выберите, хотите ли вы войти с включённой камерой."),
                        {{QStringLiteral("Без камеры"), {}, false}, {QStringLiteral("С камерой"), QStringLiteral("videocam"), true, true}},
                        true});
}

DialogRequest joinRequestDialog(const QString &user)
{
    // The trailing false sets this dialog apart from the other two choice dialogs: it has to be
    // answered with one of its buttons.
    return dialog_kit::choiceDialog({kJoinRequest, QStringLiteral("Запрос на подключение"), user + QStringLiteral(" хочет войти в групповой звонок"),
                        {{QStringLiteral("Отклонить"), {}, false}, {QStringLiteral("Разрешить"), QStringLiteral("login"), true, true}},
                        false});
}

DialogRequest stageInviteDialog(const QString &inviter)
{
    // Declining carries an invalid QVariant, because false already means joining without the
    // camera. Whoever reads the result must test isValid() before toBool(), since an invalid
    // QVariant also converts to false.
    return dialog_kit::choiceDialog({kStageInvite, QStringLiteral("Приглашение в видеочат"), inviter + QStringLiteral(" приглашает вас выйти на сцену."),
                        {{QStringLiteral("Отклонить"), {}, QVariant()},
                         {QStringLiteral("Без камеры"), QStringLiteral("mic"), false},
                         {QStringLiteral("С камерой"), QStringLiteral("videocam"), true, true}},
                        true});
}

SheetRequest moderationSheet(const GroupCallMember &member, const QList<CallMenuEntry> &entries)
{
    SheetRequest request;
    request.name = kModeration;
    // The member and the entries are captured by value, because build runs after this function has
    // returned and the caller's objects may be gone by then.
    request.build = [member, entries](QWidget *parent, const CloseWith &close) -> QWidget * {
        return new ModerationSheet(member, entries, close, parent);
    };
    return request;
}

DialogRequest promoteDialog(const QString &user)
{
    DialogRequest request;
    request.name = kPromote;
    request.title = QStringLiteral("Назначить ") + user + QStringLiteral(" модератором?");
    // This lambda captures nothing: the user's name appears only in the title, and the list of
    // rights reads the same for each member.
    request.build = [](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        body->setObjectName(QStringLiteral("promoteText"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(4, 0, 4, 12);
        column->setSpacing(2);
        column->addWidget(label(QStringLiteral("Модератор сможет:"), body));
        column->addSpacing(10);
        for (const QString &line : {QStringLiteral("• принимать запросы на участие в видеосвязи;"),
                                    QStringLiteral("• приглашать зрителей в видеочат;"),
                                    QStringLiteral("• выключать микрофон и камеру участников;"),
                                    QStringLiteral("• удалять участников из звонка;"),
                                    QStringLiteral("• подтвердить продолжение эфира после выхода автора.")})
            column->addWidget(label(line, body));
        column->addSpacing(10);
        QLabel *note = label(QStringLiteral("Назначать других модераторов может только создатель звонка."), body,
                             QStringLiteral("promoteNote"));
        note->setStyleSheet(GroupCallStyle::textSheet(VelmoraPalette::kSecondaryText));
        column->addWidget(note);
        column->addSpacing(14);
        // Cancelling gives an explicit false, which the caller can tell apart from a dismissed
        // dialog that leaves no result.
        column->addLayout(buttonRow({{QStringLiteral("Отмена"), {}, false}, {QStringLiteral("Назначить"), QStringLiteral("shield"), true, true}},
                                    close, body));
        return body;
    };
    return request;
}

// The request keeps its own copy of the content. When build runs, it lays out the fixed upper part
// once, places two empty layouts below it, fills them through buildProfile and buildPermission,
// and then hands those same two lambdas to the watchers for later refills.
SheetRequest userCard(CardContent content)
{
    SheetRequest request;
    request.name = kCard;
    request.maxHeightFraction = 0.72;
    request.background = QColor(CallStyle::kPortraitDisc);
    request.build = [content](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        body->setObjectName(QStringLiteral("groupCallUserCard"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(16, 4, 16, 16);
        column->setSpacing(10);

        auto *top = new QHBoxLayout;
        top->addStretch(1);
        auto *closeButton = new QToolButton(body);
        closeButton->setObjectName(QStringLiteral("cardClose"));
        closeButton->setToolTip(QStringLiteral("Закрыть карточку"));
        closeButton->setIcon(materialIcon(QStringLiteral("close"), 20, QColor(GroupCallStyle::kIcon)));
        closeButton->setAutoRaise(true);
        // The cross closes with an invalid value, so the caller can tell it from the strings that
        // the action tiles close with.
        QObject::connect(closeButton, &QToolButton::clicked, closeButton, [close] { close(QVariant()); });
        top->addWidget(closeButton);
        column->addLayout(top);

        auto *head = new QHBoxLayout;
        // The avatar sits outside the two refilled layouts, so a later profile change does not
        // alter it.
        head->addWidget(new RoundAvatar(content.avatar, content.user, 36, body));
        auto *names = new QVBoxLayout;
        auto *nameLabel = new QLabel(body);
        nameLabel->setTextFormat(Qt::PlainText);
        nameLabel->setObjectName(QStringLiteral("cardName"));
        QFont nameFont = nameLabel->font();
        nameFont.setPointSize(GroupCallStyle::kCardNamePoints);
        nameFont.setBold(true);
        nameLabel->setFont(nameFont);
        // The name is elided only after its font has been settled, because the cut is measured
        // with that font.
        nameLabel->setText(elidedLine(content.user, nameFont, 320));
        names->addWidget(nameLabel);
        // The dot in the online green, the words in the card's text colour.
        auto *online = new QHBoxLayout;
        online->setSpacing(GroupCallStyle::kCardOnlineSpacing);
        QLabel *dot = label(QStringLiteral("●"), body, QStringLiteral("cardOnlineDot"));
        // Dot and words are separate labels so that each can have its own colour; with word wrap
        // off, neither breaks onto a second line.
        dot->setWordWrap(false);
        dot->setStyleSheet(GroupCallStyle::textSheet(VelmoraPalette::kPresent));
        online->addWidget(dot);
        QLabel *onlineText = label(QStringLiteral("В сети"), body, QStringLiteral("cardOnline"));
        onlineText->setWordWrap(false);
        online->addWidget(onlineText);
        online->addStretch(1);
        names->addLayout(online);
        names->addWidget(label(content.roleLabel, body, QStringLiteral("cardRole")));
        head->addLayout(names, 1);
        column->addLayout(head);

        auto *tabs = new QHBoxLayout;
        bool first = true;
        for (const QString &tab : {QStringLiteral("Информация"), QStringLiteral("Медиа"), QStringLiteral("Общие группы"),
                                   QStringLiteral("В звонке")}) {
            QLabel *cell = label(tab, body, QStringLiteral("ProfileTab:") + tab);
            cell->setAlignment(Qt::AlignCenter);
            cell->setWordWrap(false);
            cell->setStyleSheet(GroupCallStyle::cardTabSheet(first));
            tabs->addWidget(cell, 1);
            first = false;
        }
        column->addLayout(tabs);

        // The decision was made when the content was filled in, so this tile neither appears nor
        // vanishes while the card is open.
        if (content.offerStageInvite)
            column->addWidget(userAction(QStringLiteral("co_present"), QStringLiteral("Пригласить в видеочат"),
                                         [close] { close(QStringLiteral("stage-invite")); },
                                         QStringLiteral("Отправить приглашение на сцену"), CallStyle::kGold, body));

        // These two layouts hold the places of the live parts in the column. A rebuild empties and
        // refills them, while the widgets above stay untouched.
        auto *profile = new QVBoxLayout;
        column->addLayout(profile);
        auto *permission = new QGridLayout;
        permission->setHorizontalSpacing(10);
        permission->setVerticalSpacing(10);
        column->addLayout(permission);
        column->addStretch(1);

        // Everything is captured by value, since a watcher may run this long after build has
        // returned. The layouts and body are captured as plain pointers, which stay valid only as
        // long as body exists.
        auto buildProfile = [=] {
            dialog_kit::clearLayout(profile, dialog_kit::Disposal::later);
            // The getter is asked again on each rebuild, so the rows show the current profile;
            // without a getter they show the fallback text. The name, the participant count and
            // the role come from the fixed content and do not change.
            const std::optional<QVariantMap> data = content.profile ? content.profile() : std::nullopt;
            profile->addWidget(infoRow(QStringLiteral("person"), QStringLiteral("Имя в чате"), content.user, body));
            profile->addWidget(infoRow(QStringLiteral("info"), QStringLiteral("О себе"), profileText(data, QStringLiteral("about")), body));
            profile->addWidget(infoRow(QStringLiteral("public"), QStringLiteral("Регион"), profileText(data, QStringLiteral("region")), body));
            profile->addWidget(infoRow(QStringLiteral("groups"), QStringLiteral("Участников в звонке"),
                                       QString::number(content.participantCount), body));
            profile->addWidget(infoRow(QStringLiteral("badge"), QStringLiteral("Роль"), content.roleLabel, body));
        };
        auto buildPermission = [=] {
            // Disposal is deferred because a click on one of these buttons can lead to a rebuild.
            // Deleting the button at once would destroy it while its own click handler is still
            // running.
            dialog_kit::clearLayout(permission, dialog_kit::Disposal::later);
            const std::optional<QVariantMap> state = content.communication ? content.communication() : std::nullopt;
            switch (cardPermissionState(content.ownCard, state)) {
            // There is nothing to offer a user on their own card, so the grid that was just
            // cleared stays empty.
            case CardPermission::ownCard:
            case CardPermission::self:
                break;
            case CardPermission::accepted:
                // These tiles do not start anything themselves. Each closes the card with a short
                // string, and the caller acts on it. Three tiles in two columns leave the last
                // cell of the second row empty.
                permission->addWidget(userAction(QStringLiteral("chat"), QStringLiteral("Написать"), [close] { close(QStringLiteral("chat")); },
                                                 QStringLiteral("Личное сообщение"), VelmoraPalette::kAccent, body), 0, 0);
                permission->addWidget(userAction(QStringLiteral("call"), QStringLiteral("Аудиозвонок"), [close] { close(QStringLiteral("audio")); },
                                                 QStringLiteral("Позвонить сейчас"), CallStyle::kAcceptGreen, body), 0, 1);
                permission->addWidget(userAction(QStringLiteral("videocam"), QStringLiteral("Видеозвонок"), [close] { close(QStringLiteral("video")); },
                                                 QStringLiteral("Начать звонок"), CallStyle::kGold, body), 1, 0);
                break;
            case CardPermission::incomingRequest: {
                // The optional can be dereferenced here because cardPermissionState returns
                // incomingRequest only for a map that is present and contains a status.
                const QString message = asText(state->value(QStringLiteral("message"))).trimmed();
                // The row of the two buttons depends on the message. Without one they go into row
                // 0; with one the reason fills row 0 across both columns, and row++ moves the
                // buttons to row 1.
                int row = 0;
                if (!message.isEmpty())
                    permission->addWidget(label(QStringLiteral("Причина обращения:\n") + message, body, QStringLiteral("cardRequestReason")), row++, 0, 1, 2);
                // Copying out the callback lets the handlers hold just that instead of the whole
                // content. They do not call close: the grid is refilled through the communication
                // watcher when the state changes.
                auto respond = content.respond;
                permission->addWidget(button({QStringLiteral("Отклонить")}, body), row, 0);
                permission->addWidget(button({QStringLiteral("Принять"), {}, {}, true}, body), row, 1);
                // The buttons are fetched back from the cells they were just put in, so the row
                // and column numbers here must match those of the two addWidget calls above.
                auto *decline = qobject_cast<QPushButton *>(permission->itemAtPosition(row, 0)->widget());
                auto *accept = qobject_cast<QPushButton *>(permission->itemAtPosition(row, 1)->widget());
                QObject::connect(decline, &QPushButton::clicked, decline, [respond] { if (respond) respond(false); });
                QObject::connect(accept, &QPushButton::clicked, accept, [respond] { if (respond) respond(true); });
                break;
            }
            case CardPermission::outgoingRequest:
                // The notice takes the full width of the grid by spanning both columns, as do the
                // loading notice and the contact request below.
                permission->addWidget(userAction(QStringLiteral("schedule_send"), QStringLiteral("Запрос отправлен"), {}, {},
                                                 VelmoraPalette::kSecondaryText, body), 0, 0, 1, 2);
                break;
            case CardPermission::loading:
                permission->addWidget(userAction(QStringLiteral("sync"), QStringLiteral("Проверяем связь..."), {}, {},
                                                 VelmoraPalette::kSecondaryText, body), 0, 0, 1, 2);
                break;
            // This also covers a pending status with neither direction flag set, as well as any
            // status cardPermissionState does not know.
            case CardPermission::other: {
                auto requestContact = content.requestContact;
                permission->addWidget(userAction(QStringLiteral("person_add"), QStringLiteral("Запросить связь"),
                                                 [requestContact] { if (requestContact) requestContact(); },
                                                 QStringLiteral("Отправить одно сообщение"), VelmoraPalette::kAccent, body), 0, 0, 1, 2);
                break;
            }
            }
        };
        // The first fill comes before the watchers are registered, so the card is complete when it
        // opens even if a watcher is absent or reports only later changes.
        buildProfile();
        buildPermission();
        // Passing body as the context ties the watch to the card's life. This matters because the
        // rebuild lambdas hold raw pointers to body and its layouts.
        if (content.watchProfile)
            content.watchProfile(body, buildProfile);
        if (content.watchCommunication)
            content.watchCommunication(body, buildPermission);
        return body;
    };
    return request;
}

// Both lists are copied into the request, and nothing watches them, so an open sheet shows the
// call as it was when the request was made. Stage members and viewers share one row builder and
// differ only in the subtitle, the camera icon and the invite button.
SheetRequest participantsSheet(const QList<ParticipantRow> &stage, const QList<ParticipantRow> &viewers)
{
    SheetRequest request;
    request.name = kParticipants;
    request.background = QColor(CallStyle::kPortraitDisc);
    request.build = [stage, viewers](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(16, 4, 16, 16);
        // This helper and the row builder may capture by reference because they run only inside
        // build. The click handlers outlive it and therefore copy close and the user name.
        auto heading = [&](const QString &text, const QString &name) {
            column->addWidget(label(text, body, name, 0, true));
        };
        auto row = [&](const GroupCallMember &member, const QString &subtitle, const QString &icon, bool invitable) {
            auto *line = new QWidget(body);
            line->setObjectName(QStringLiteral("participant:") + member.user);
            auto *layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 4, 0, 4);
            auto *open = new QPushButton(member.user + QLatin1Char('\n') + subtitle, line);
            open->setObjectName(QStringLiteral("participantOpen"));
            open->setFlat(true);
            open->setStyleSheet(GroupCallStyle::participantSheet());
            const QString user = member.user;
            // The result is a map with a single key, so the receiver tells opening a card from
            // inviting by which key is present; the value is the user name in both cases.
            QObject::connect(open, &QPushButton::clicked, open, [close, user] { close(QVariantMap{{QStringLiteral("card"), user}}); });
            layout->addWidget(open, 1);
            // Viewers are passed with an empty icon name and so get no camera glyph.
            if (!icon.isEmpty()) {
                auto *glyph = new QLabel(line);
                glyph->setTextFormat(Qt::PlainText);
                glyph->setObjectName(QStringLiteral("participantVideo"));
                // The icon name is kept as a property because the drawn pixmap no longer tells
                // whether it shows the camera on or off.
                glyph->setProperty("icon", icon);
                glyph->setPixmap(IconFont::instance().pixmap(icon, 18, QColor(GroupCallStyle::kIcon)));
                layout->addWidget(glyph);
            }
            if (invitable) {
                auto *invite = new QToolButton(line);
                invite->setObjectName(QStringLiteral("participantInvite"));
                invite->setToolTip(QStringLiteral("Пригласить в видеочат"));
                invite->setIcon(materialIcon(QStringLiteral("co_present"), 20, QColor(CallStyle::kGold)));
                QObject::connect(invite, &QToolButton::clicked, invite,
                                 [close, user] { close(QVariantMap{{QStringLiteral("invite"), user}}); });
                layout->addWidget(invite);
            }
            column->addWidget(line);
        };
        // The 4 is fixed text, and groupCallStatusLine writes the same figure, so the two have to
        // be changed together.
        heading(QStringLiteral("На сцене · ") + QString::number(stage.size()) + QStringLiteral("/4"), QStringLiteral("stageHeading"));
        for (const ParticipantRow &entry : stage) {
            const GroupCallMember &m = entry.member;
            // The host is tested first, so a member for whom both checks hold is shown as the
            // host.
            const QString subtitle = m.isHost()        ? QStringLiteral("Ведущий")
                                     : m.isModerator() ? QStringLiteral("Модератор")
                                                       : QStringLiteral("Участник");
            row(m, subtitle, m.videoEnabled ? QStringLiteral("videocam") : QStringLiteral("videocam_off"), false);
        }
        heading(QStringLiteral("Смотрят · ") + QString::number(viewers.size()), QStringLiteral("viewersHeading"));
        // An empty list gets a line of its own under the heading, and the loop below then adds
        // nothing.
        if (viewers.isEmpty())
            column->addWidget(label(QStringLiteral("Пока нет зрителей"), body, QStringLiteral("noViewers")));
        for (const ParticipantRow &entry : viewers)
            row(entry.member, QStringLiteral("Смотрит и пишет в чате"), {}, entry.invitable);
        // The stretch takes up spare height, so a short list stays at the top instead of being
        // spread out.
        column->addStretch(1);
        return body;
    };
    return request;
}

}  // namespace quelto::group_call_panels
