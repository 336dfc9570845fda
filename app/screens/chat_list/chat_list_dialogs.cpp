#include "screens/chat_list/chat_list_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <QTimer>

#include "base/clock.h"
#include "screens/chat_list/chat_list_screen_state.h"
#include "screens/group_chat/group_chat_rules.h"
#include "theme/velmora_palette.h"

namespace quelto::chat_list_dialogs {
namespace {

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QPushButton *actionButton(const QString &text, const char *name, bool filled, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        filled ? QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 18px;"
                                " padding: 8px 20px; font-weight: 600; }")
                     .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOnAccent))
               : QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 18px;"
                                " padding: 8px 16px; font-weight: 600; }")
                     .arg(VelmoraPalette::css(VelmoraPalette::kAccent)));
    return button;
}

// The body of a two-action dialog: `content` above a row with the refusing and the accepting action.
QWidget *twoActionBody(QWidget *parent, const CloseWith &close, const std::function<void(QWidget *, QVBoxLayout *)> &content,
                       const QString &decline, const QString &accept)
{
    auto *body = new QWidget(parent);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(14);
    content(body, column);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton *no = actionButton(decline, kDecline, false, body);
    QPushButton *yes = actionButton(accept, kAccept, true, body);
    QObject::connect(no, &QPushButton::clicked, no, [close] { close(false); });
    QObject::connect(yes, &QPushButton::clicked, yes, [close] { close(true); });
    row->addWidget(no);
    row->addWidget(yes);
    column->addLayout(row);
    return body;
}

// A circle with the picture, the gold ring and the name; a press closes the dialog.
class AvatarPreview : public QWidget {
public:
    AvatarPreview(const QImage &image, const QString &name, int diameter, CloseWith close, QWidget *parent)
        : QWidget(parent), m_image(image), m_diameter(diameter), m_close(std::move(close))
    {
        setObjectName(QStringLiteral("avatarPreview"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, diameter + 16, 0, 16);
        auto *label = new QLabel(name, this);
        label->setObjectName(QStringLiteral("avatarPreviewName"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        QFont font = label->font();
        font.setPointSize(15);
        font.setWeight(QFont::Bold);
        label->setFont(font);
        column->addWidget(label);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF circle((width() - m_diameter) / 2.0, 8, m_diameter, m_diameter);
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.save();
        painter.setClipPath(clip);
        const QImage scaled = m_image.scaled(circle.size().toSize(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(circle.center() - QPointF(scaled.width() / 2.0, scaled.height() / 2.0), scaled);
        painter.restore();
        painter.setPen(QPen(QColor::fromRgba(VelmoraPalette::kPrestigeGold), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(1.5, 1.5, -1.5, -1.5));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        if (m_close)
            m_close(QVariant());
    }

private:
    QImage m_image;
    int m_diameter;
    CloseWith m_close;
};

}  // namespace

DialogRequest communicationRequest(const QString &from, const QString &message)
{
    using Texts = ChatListScreenState::Texts;
    ContentBuilder build = [from, message](QWidget *parent, const CloseWith &close) {
        return twoActionBody(
            parent, close,
            [&](QWidget *body, QVBoxLayout *column) {
                QLabel *who = wrappedLabel(from + Texts::requestSuffix, body);
                who->setObjectName(QStringLiteral("communicationRequestText"));
                column->addWidget(who);
                if (!message.isEmpty()) {
                    QLabel *box = wrappedLabel(message, body);
                    box->setObjectName(QStringLiteral("communicationRequestMessage"));
                    box->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 12px;"
                                                      " padding: 10px; }")
                                           .arg(VelmoraPalette::css(VelmoraPalette::kBackground), VelmoraPalette::css(VelmoraPalette::kOutline)));
                    column->addWidget(box);
                }
            },
            Texts::requestDecline, Texts::requestAccept);
    };
    DialogRequest request;
    request.name = ChatListScreenState::Dialogs::communicationRequest;
    request.title = Texts::requestTitle;
    request.build = std::move(build);
    request.dismissible = false;
    return request;
}

DialogRequest e2eeInvite(const QString &title, const QString &text, const QString &decline, const QString &accept)
{
    ContentBuilder build = [text, decline, accept](QWidget *parent, const CloseWith &close) {
        return twoActionBody(
            parent, close,
            [&](QWidget *body, QVBoxLayout *column) {
                QLabel *label = wrappedLabel(text, body);
                label->setObjectName(QStringLiteral("e2eeInviteText"));
                column->addWidget(label);
            },
            decline, QStringLiteral("🔒 ") + accept);
    };
    DialogRequest request;
    request.name = ChatListScreenState::Dialogs::e2eeInvite;
    request.title = title;
    request.build = std::move(build);
    request.dismissible = false;
    return request;
}

DialogRequest groupMaintenance(const Clock &clock)
{
    const Clock *time = &clock;
    ContentBuilder build = [time](QWidget *parent, const CloseWith &close) {
        auto *body = new QWidget(parent);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 16);
        column->setSpacing(0);
        column->addWidget(wrappedLabel(QStringLiteral("Создание новых групп временно недоступно. Мы работаем над "
                                                      "обновлением групповых чатов."),
                                       body));
        column->addSpacing(20);
        auto *until = new QLabel(QStringLiteral("До открытия:"), body);
        until->setStyleSheet(QStringLiteral("font-weight: 600;"));
        column->addWidget(until);
        auto *countdown = new QLabel(body);
        countdown->setObjectName(QStringLiteral("groupMaintenanceCountdown"));
        countdown->setStyleSheet(QStringLiteral("font-size: 22pt; font-weight: 900; color: %1;").arg(VelmoraPalette::css(VelmoraPalette::kAccent)));
        column->addWidget(countdown);
        column->addWidget(new QLabel(QStringLiteral("8 октября 2026 · 12:56"), body));
        const auto tick = [countdown, time] { countdown->setText(group::openingCountdownText(time->nowMillis())); };
        tick();
        auto *ticker = new QTimer(body);
        ticker->setInterval(1000);
        QObject::connect(ticker, &QTimer::timeout, countdown, tick);
        ticker->start();
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        QPushButton *ok = actionButton(QStringLiteral("Понятно"), kAccept, true, body);
        QObject::connect(ok, &QPushButton::clicked, ok, [close] { close(QVariant()); });
        row->addWidget(ok);
        column->addSpacing(14);
        column->addLayout(row);
        return body;
    };
    DialogRequest request;
    request.name = ChatListScreenState::Dialogs::groupMaintenance;
    request.title = QStringLiteral("Групповые чаты обновляются");
    request.build = std::move(build);
    return request;
}

DialogRequest avatarPreview(const QImage &image, const QString &name, int diameter)
{
    ContentBuilder build = [image, name, diameter](QWidget *parent, const CloseWith &close) {
        return new AvatarPreview(image, name, diameter, close, parent);
    };
    DialogRequest request;
    request.name = ChatListScreenState::Dialogs::avatarPreview;
    request.build = std::move(build);
    request.maxWidth = diameter + 80;
    return request;
}

}  // namespace quelto::chat_list_dialogs
