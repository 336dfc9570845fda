/*
 * Shows sheets and dialogs as coroutines that end with the user's answer. A show function turns
 * its request into layer options and a builder; openWithBuilder creates the layer, runs the
 * builder at once and opens it, and the coroutine then suspends on the layer's completion. Buttons
 * answer through the CloseWith callback, whose QVariant becomes the result. An invalid QVariant
 * stands for no answer and turns into nullopt or false where the return type is narrower. Requests
 * are taken by value because the coroutine and the click handlers outlive the call that started
 * them.
 */
#include "ui/dialogs.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"
#include "ui/modal_layer.h"

namespace quelto {
namespace {

// Used for both the pixmaps and the fixed label sizes, so icons and check marks line up from row
// to row.
constexpr int kSheetIconSize = 20;

QLabel *makeLabel(const QString &text, const char *name, QWidget *parent, int pointSize, int weight)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    return label;
}

// `destructive` is passed on in both looks, so a plain text button can be marked as destructive
// too.
QPushButton *makeButton(const QString &text, const char *name, QWidget *parent, bool filled, bool destructive)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(filled ? KitStyle::confirmButton(destructive) : KitStyle::textButton(destructive));
    return button;
}

// The body of a dialog: title, text, the caller's widget, and a row of buttons at the end.
struct DialogBody {
    QWidget *root;
    QVBoxLayout *layout;
    QHBoxLayout *buttons;
};

// An empty title or text adds no label, so no blank gap is left at the top. The caller appends its
// own widgets to `layout` and puts the button row below them.
DialogBody makeDialogBody(QWidget *parent, const QString &title, const QString &text)
{
    auto *root = new QWidget(parent);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(KitStyle::kDialogSideMargin, 4, KitStyle::kDialogSideMargin, 0);
    layout->setSpacing(12);
    if (!title.isEmpty())
        layout->addWidget(makeLabel(title, dialog_parts::kTitle, root, 15, 600));
    if (!text.isEmpty()) {
        QLabel *label = makeLabel(text, dialog_parts::kText, root, 11, 400);
        label->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The leading stretch pushes the buttons added later to the right.
    buttons->addStretch(1);
    return {root, layout, buttons};
}

ModalLayer *openWithBuilder(QWidget *host, ModalLayer::Options options, const ContentBuilder &build)
{
    QWidget *cover = ModalLayer::hostFor(host);
    auto *layer = new ModalLayer(cover, options);
    QPointer<ModalLayer> guard(layer);
    // Buttons and caller-made widgets keep copies of this callback, and one may be called after
    // the layer is gone. The QPointer is null by then, so a late close does nothing.
    CloseWith close = [guard](const QVariant &result) {
        if (guard)
            guard->finish(result);
    };
    // The content is built and set before open(), so the layer opens with its widgets already in
    // place. Whatever the builder creates should have the panel, or a child of it, as its parent.
    layer->setContent(build ? build(layer->panel(), close) : nullptr);
    layer->open();
    return layer;
}

}  // namespace

// Puts an icon in the accent colour before the body's title.
static void addTitleIcon(DialogBody &body, const QString &iconName)
{
    // makeLabel gave the title the body's root as its parent, so a search among direct children
    // finds it. A body built with an empty title has no such label and gets no icon.
    auto *title = body.root->findChild<QLabel *>(QLatin1String(dialog_parts::kTitle), Qt::FindDirectChildrenOnly);
    if (!title)
        return;
    // Taken before the title leaves the layout. With the title at 0 and the text at 1, removal
    // moves the text to 0, and inserting the row at 0 puts it above the text again.
    const int index = body.layout->indexOf(title);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    auto *icon = new QLabel(body.root);
    icon->setTextFormat(Qt::PlainText);
    icon->setObjectName(QLatin1String(dialog_parts::kTitleIcon));
    // A pixmap does not tell which icon it shows; the property keeps the name readable from
    // outside.
    icon->setProperty("iconName", iconName);
    icon->setFixedSize(22, 22);
    icon->setPixmap(IconFont::instance().pixmap(iconName, 22, QColor::fromRgba(VelmoraPalette::kAccent)));
    body.layout->removeWidget(title);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(title, 1);
    body.layout->insertLayout(index, row);
}

QCoro::Task<QVariant> showSheet(QWidget *host, SheetRequest request, ModalLayer **opened)
{
    ModalLayer::Options options;
    options.kind = ModalLayer::Kind::Sheet;
    options.maxHeightFraction = request.maxHeightFraction;
    options.maxWidth = request.maxWidth;
    options.dragHandle = request.dragHandle;
    options.dismissible = request.dismissible;
    options.background = request.background;
    ModalLayer *layer = openWithBuilder(host, options, request.build);
    // The name is set after building and opening, so a builder can't look the layer up by it.
    layer->setObjectName(QStringLiteral("sheet:") + request.name);
    // Written before the first suspension. As a QCoro task starts running when it is called, the
    // caller has the pointer as soon as the call returns.
    if (opened)
        *opened = layer;
    // The copy shares its state with the layer's completion, so waiting doesn't depend on the
    // layer staying alive.
    const Completion<QVariant> done = layer->completion();
    co_return co_await done.wait();
}

// A sheet whose builder makes one button per action and closes with the id of the clicked one. It
// runs on top of showSheet, which also fills in `opened`.
QCoro::Task<std::optional<QString>> showActionSheet(QWidget *host, ActionSheetRequest request, ModalLayer **opened)
{
    SheetRequest sheet;
    sheet.name = QStringLiteral("actions");
    sheet.build = [request](QWidget *parent, const CloseWith &close) -> QWidget * {
        auto *root = new QWidget(parent);
        auto *layout = new QVBoxLayout(root);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->setSpacing(2);
        if (!request.title.isEmpty()) {
            QLabel *title = makeLabel(request.title, dialog_parts::kSheetTitle, root, 14, 700);
            title->setContentsMargins(16, 4, 16, 8);
            title->setStyleSheet(KitStyle::textColour(VelmoraPalette::kAccent));
            layout->addWidget(title);
        }
        for (const SheetAction &action : request.actions) {
            auto *row = new QPushButton(root);
            row->setObjectName(QStringLiteral("sheetAction_") + action.id);
            // A disabled action still takes up its row but emits no click, so it can't close the
            // sheet.
            row->setEnabled(action.enabled);
            row->setCursor(Qt::PointingHandCursor);
            row->setStyleSheet(KitStyle::sheetAction());
            auto *rowLayout = new QHBoxLayout(row);
            // These margins count towards the minimum height set further down. An icon 20 high
            // beside a lone title 18 high gives 10 + 20 + 10 = 40.
            rowLayout->setContentsMargins(16, 10, 16, 10);
            rowLayout->setSpacing(16);
            if (!action.icon.isEmpty()) {
                auto *icon = new QLabel(row);
                icon->setTextFormat(Qt::PlainText);
                icon->setObjectName(QStringLiteral("sheetActionIcon"));
                icon->setProperty("iconName", action.icon);
                icon->setFixedSize(kSheetIconSize, kSheetIconSize);
                icon->setPixmap(IconFont::instance().pixmap(
                    action.icon, kSheetIconSize,
                    QColor::fromRgba(action.destructive ? VelmoraPalette::kError : VelmoraPalette::kAccent), row->devicePixelRatioF()));
                // The labels lie on top of the button. Letting the mouse through makes a press on
                // the icon or the texts reach the row, which would otherwise miss the click.
                icon->setAttribute(Qt::WA_TransparentForMouseEvents);
                rowLayout->addWidget(icon);
            }
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            // One line each, so that the row's height is known before it is laid out.
            QLabel *title = makeLabel(action.title, "sheetActionTitle", row, 12, 500);
            title->setWordWrap(false);
            title->setStyleSheet(KitStyle::sheetActionTitle(action.destructive));
            title->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(title);
            if (!action.subtitle.isEmpty()) {
                QLabel *subtitle = makeLabel(action.subtitle, "sheetActionSubtitle", row, 10, 400);
                subtitle->setWordWrap(false);
                subtitle->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText));
                subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
                texts->addWidget(subtitle);
            }
            rowLayout->addLayout(texts, 1);
            if (action.checked) {
                auto *check = new QLabel(row);
                check->setTextFormat(Qt::PlainText);
                check->setObjectName(QStringLiteral("sheetActionCheck"));
                check->setFixedSize(kSheetIconSize, kSheetIconSize);
                check->setPixmap(IconFont::instance().pixmap(QStringLiteral("check"), kSheetIconSize,
                                                             QColor::fromRgba(VelmoraPalette::kAccent), row->devicePixelRatioF()));
                check->setAttribute(Qt::WA_TransparentForMouseEvents);
                rowLayout->addWidget(check);
            }
            // The row's own size hint knows nothing of its child layout.
            row->setMinimumHeight(rowLayout->sizeHint().height());
            // The handler needs its own copy, as `action` refers to an element of the loop.
            const QString id = action.id;
            QObject::connect(row, &QPushButton::clicked, row, [close, id] { close(id); });
            layout->addWidget(row);
        }
        // When the sheet is taller than its rows, the spare height collects below them instead of
        // spreading the rows apart.
        layout->addStretch(1);
        return root;
    };
    const QVariant chosen = co_await showSheet(host, std::move(sheet), opened);
    // Validity is tested, not emptiness: an action with an empty id still comes back as an empty
    // string, while a sheet closed without a choice gives nullopt.
    if (!chosen.isValid())
        co_return std::nullopt;
    co_return chosen.toString();
}

// The caller's builder runs inside a body that already holds the title, and its widget takes the
// remaining height. Its buttons must call the callback it receives; no button is added here.
QCoro::Task<QVariant> showDialog(QWidget *host, DialogRequest request, ModalLayer **opened)
{
    ModalLayer::Options options;
    options.kind = ModalLayer::Kind::Dialog;
    options.maxWidth = request.maxWidth;
    options.dismissible = request.dismissible;
    options.scrimOpacity = request.scrimOpacity;
    options.popIn = request.popIn;
    const QString title = request.title;
    const ContentBuilder build = request.build;
    ModalLayer *layer = openWithBuilder(host, options, [title, build](QWidget *parent, const CloseWith &close) {
        DialogBody body = makeDialogBody(parent, title, {});
        if (build) {
            // A builder may return null; the dialog then shows just its title.
            if (QWidget *inner = build(body.root, close))
                body.layout->addWidget(inner, 1);
        }
        return body.root;
    });
    layer->setObjectName(QStringLiteral("dialog:") + request.name);
    if (opened)
        *opened = layer;
    const Completion<QVariant> done = layer->completion();
    co_return co_await done.wait();
}

// True comes only from the confirm button. Cancel closes with false, and closing without an answer
// counts as false too.
QCoro::Task<bool> showConfirmDialog(QWidget *host, ConfirmRequest request, ModalLayer **opened)
{
    ModalLayer::Options options;
    options.kind = ModalLayer::Kind::Dialog;
    options.maxWidth = 460;
    ModalLayer *layer = openWithBuilder(host, options, [request](QWidget *parent, const CloseWith &close) {
        DialogBody body = makeDialogBody(parent, request.title, request.text);
        if (!request.cancelLabel.isEmpty()) {
            // Cancel keeps the plain look even when the confirm button is filled or destructive.
            QPushButton *cancel = makeButton(request.cancelLabel, dialog_parts::kCancel, body.root, false, false);
            QObject::connect(cancel, &QPushButton::clicked, cancel, [close] { close(false); });
            body.buttons->addWidget(cancel);
        }
        QPushButton *confirm = makeButton(request.confirmLabel, dialog_parts::kConfirm, body.root,
                                          request.confirmFilled, request.destructive);
        QObject::connect(confirm, &QPushButton::clicked, confirm, [close] { close(true); });
        body.buttons->addWidget(confirm);
        body.layout->addLayout(body.buttons);
        return body.root;
    });
    layer->setObjectName(QStringLiteral("dialog:confirm"));
    if (opened)
        *opened = layer;
    const Completion<QVariant> done = layer->completion();
    const QVariant answer = co_await done.wait();
    co_return answer.isValid() && answer.toBool();
}

// Enter in a multi-line field of a dialog confirms (when the button allows it), as in a one-line
// field; Shift+Enter still breaks the line.
class EnterConfirms final : public QObject {
public:
    // The field becomes the filter's parent and deletes it, so the creator need not keep a
    // pointer.
    EnterConfirms(QWidget *field, QPushButton *confirm) : QObject(field), m_confirm(confirm)
    {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        // Return and the keypad's Enter are two different keys. Only Shift is tested, because the
        // keypad key carries a modifier of its own and a check for no modifiers at all would miss
        // it.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || (key->modifiers() & Qt::ShiftModifier))
            return QObject::eventFilter(watched, event);
        if (m_confirm && m_confirm->isEnabled())
            m_confirm->click();
        // The key is swallowed even while the button is disabled, so Enter never adds a line break
        // there.
        return true;
    }

private:
    // Field and button are separate children of the body, and neither keeps the other alive; the
    // pointer turns null if the button goes first.
    QPointer<QPushButton> m_confirm;
};

// Whether the confirm button of an input request may be used with this field text.
static bool inputAcceptable(const InputRequest &request, const QString &text)
{
    // Trimming serves the test alone. With requireChange and the initial text "Ann", typing " Ann
    // " leaves the button disabled, since both trim to "Ann".
    const QString trimmedText = text.trimmed();
    if (!request.allowEmpty && trimmedText.isEmpty())
        return false;
    return !request.requireChange || trimmedText != request.initialText.trimmed();
}

// One body serves both presentations and both kinds of field. The confirm button's enabled state
// follows inputAcceptable on every change of the text, and the dialog closes with the field's
// text, or with an invalid value for no answer.
QCoro::Task<std::optional<QString>> showInputDialog(QWidget *host, InputRequest request, ModalLayer **opened)
{
    const bool asSheet = request.presentation == InputRequest::Presentation::Sheet;
    ModalLayer::Options options;
    options.kind = asSheet ? ModalLayer::Kind::Sheet : ModalLayer::Kind::Dialog;
    options.maxWidth = asSheet ? 640 : 520;
    ModalLayer *layer = openWithBuilder(host, options, [request](QWidget *parent, const CloseWith &close) {
        DialogBody body = makeDialogBody(parent, request.title, request.text);
        if (!request.titleIcon.isEmpty())
            addTitleIcon(body, request.titleIcon);
        // Stays null without a length limit, which the handlers below check. It is created ahead
        // of the field because they capture the pointer by value, though it is placed under the
        // field later.
        QLabel *counter = nullptr;
        if (request.maxLength > 0) {
            counter = makeLabel(QString(), dialog_parts::kCounter, body.root, 9, 400);
            counter->setAlignment(Qt::AlignRight);
            counter->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText));
        }
        QPushButton *confirm = makeButton(request.confirmLabel, dialog_parts::kConfirm, body.root, true, false);
        // Hides which kind of field is in use. Both branches must assign it before connecting the
        // handlers that capture it: they copy it at that moment, and calling an empty
        // std::function throws.
        std::function<QString()> currentText;
        if (request.multiline) {
            auto *field = new QPlainTextEdit(body.root);
            field->setObjectName(QLatin1String(dialog_parts::kField));
            field->setPlaceholderText(request.hint);
            field->setPlainText(request.initialText);
            // Tab moves on to the next widget instead of typing a tab character, so the buttons
            // can be reached from the keyboard.
            field->setTabChangesFocus(true);
            const int lineHeight = QFontMetrics(field->font()).lineSpacing();
            const int frame = 2 * int(field->document()->documentMargin()) + 12;
            field->setMinimumHeight(std::max(1, request.minLines) * lineHeight + frame);
            // The larger of the two counts is used, so a maxLines below minLines can't put the
            // maximum under the minimum.
            field->setMaximumHeight(std::max(request.minLines, request.maxLines) * lineHeight + frame);
            field->moveCursor(QTextCursor::End);
            if (request.selectInitialText)
                field->selectAll();
            currentText = [field] { return field->toPlainText(); };
            if (request.maxLength > 0) {
                const int limit = request.maxLength;
                // QPlainTextEdit has no length limit of its own, so the text is cut after each
                // change. This handler is connected before the one that updates the counter, and
                // slots run in the order of connection, so the counter sees the text already cut.
                QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, limit] {
                    QString text = field->toPlainText();
                    if (text.size() <= limit)
                        return;
                    // With a limit of 5 and four letters followed by a character made of two
                    // units, the size is 6 and unit 4 is the first half of the pair. The cut moves
                    // back to 4 and drops the whole character.
                    int cut = limit;
                    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
                        --cut;  // never leave half of a character behind
                    text.truncate(cut);
                    // Without the blocker, setPlainText would emit textChanged again from inside
                    // its own handler. The change already being delivered still reaches the
                    // counter's handler.
                    const QSignalBlocker blocker(field);
                    field->setPlainText(text);
                    field->moveCursor(QTextCursor::End);
                });
            }
            body.layout->addWidget(field);
            new EnterConfirms(field, confirm);
            // The layer puts the keyboard here, not on the first button.
            body.root->setFocusProxy(field);
            QObject::connect(field, &QPlainTextEdit::textChanged, body.root, [=] {
                if (counter)
                    counter->setText(QStringLiteral("%1/%2").arg(currentText().size()).arg(request.maxLength));
                confirm->setEnabled(inputAcceptable(request, currentText()));
            });
        } else {
            auto *field = new QLineEdit(body.root);
            field->setObjectName(QLatin1String(dialog_parts::kField));
            field->setPlaceholderText(request.hint);
            // QLineEdit enforces the limit itself, so this branch needs no handler that cuts the
            // text.
            if (request.maxLength > 0)
                field->setMaxLength(request.maxLength);
            field->setText(request.initialText);
            if (request.selectInitialText)
                field->selectAll();
            currentText = [field] { return field->text(); };
            body.layout->addWidget(field);
            body.root->setFocusProxy(field);
            QObject::connect(field, &QLineEdit::textChanged, body.root, [=] {
                if (counter)
                    counter->setText(QStringLiteral("%1/%2").arg(currentText().size()).arg(request.maxLength));
                confirm->setEnabled(inputAcceptable(request, currentText()));
            });
            QObject::connect(field, &QLineEdit::returnPressed, confirm, [confirm] {
                if (confirm->isEnabled())
                    confirm->click();
            });
        }
        // The initial text was set before the handlers were connected, so the counter and the
        // button's state are worked out once by hand. "Hello" with a limit of 20 shows 5/20; the
        // count is in UTF-16 units, as is the limit.
        if (counter) {
            counter->setText(QStringLiteral("%1/%2").arg(currentText().size()).arg(request.maxLength));
            body.layout->addWidget(counter);
        }
        confirm->setEnabled(inputAcceptable(request, currentText()));
        if (!request.cancelLabel.isEmpty()) {
            QPushButton *cancel = makeButton(request.cancelLabel, dialog_parts::kCancel, body.root, false, false);
            QObject::connect(cancel, &QPushButton::clicked, cancel, [close] { close(QVariant()); });
            body.buttons->addWidget(cancel);
        }
        // The text is read at the click and passed on untrimmed. When allowEmpty lets an empty
        // text through, it is still a valid answer and differs from cancelling.
        QObject::connect(confirm, &QPushButton::clicked, confirm, [close, currentText] { close(currentText()); });
        if (!request.confirmIcon.isEmpty()) {
            // The confirm button is always filled in this dialog, hence the icon colour meant for
            // an accent background.
            confirm->setIcon(IconFont::instance().pixmap(request.confirmIcon, 18, QColor::fromRgba(VelmoraPalette::kOnAccent)));
            confirm->setIconSize(QSize(18, 18));
        }
        // A full-width button leaves no place beside it, so a request that also has a cancel label
        // falls back to the ordinary row.
        if (request.wideConfirm && request.cancelLabel.isEmpty()) {
            confirm->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            body.layout->addWidget(confirm);
            body.layout->addSpacing(8);
        } else {
            body.buttons->addWidget(confirm);
            body.layout->addLayout(body.buttons);
        }
        return body.root;
    });
    // The name is the same for the sheet presentation.
    layer->setObjectName(QStringLiteral("dialog:input"));
    if (opened)
        *opened = layer;
    const Completion<QVariant> done = layer->completion();
    const QVariant answer = co_await done.wait();
    // Cancelling and closing without an answer both arrive as an invalid value and give nullopt;
    // an empty string means that empty text was confirmed.
    if (!answer.isValid())
        co_return std::nullopt;
    co_return answer.toString();
}

}  // namespace quelto
