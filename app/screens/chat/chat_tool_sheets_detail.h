#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "screens/chat/chat_tool_sheets.h"
#include "theme/velmora_palette.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The parts every tool sheet of the chat is built from, so that the four sheets look and behave alike.
namespace quelto::chat_tool_sheets_detail {

using P = VelmoraPalette;

QLabel *label(const QString &text, QWidget *parent, const QString &name = {}, int pointSize = 0, bool bold = false,
              QRgb colour = P::kOnSurface);
QLabel *selectable(const QString &text, QWidget *parent, const QString &name);
QLabel *icon(const QString &name, QRgb colour, int size, QWidget *parent);
// A chip that shows whether it is the selected one.
QPushButton *chip(const QString &text, const QString &name, QWidget *parent, const QString &iconName = {});
QPushButton *wideButton(const QString &name, QWidget *parent, bool filled = true);
QLabel *errorBox(QWidget *parent);
void showError(QLabel *box, const std::optional<QString> &error);

// A page of content that scrolls inside the sheet.
struct ScrollPage {
    QScrollArea *area;
    QWidget *content;
    QVBoxLayout *column;
};

ScrollPage scrollPage(QWidget *parent, const QString &name);

// Keeps a model alive with its widgets and renders it on every change.
template<typename Model>
void bindSheet(QWidget *owner, const std::shared_ptr<Model> &model, std::function<void()> render)
{
    owner->setProperty("toolSheetModel", QVariant::fromValue(static_cast<QObject *>(model.get())));
    auto keep = std::make_shared<std::shared_ptr<Model>>(model);
    QObject::connect(owner, &QObject::destroyed, model.get(), [keep] {});
    QObject::connect(model.get(), &ChatToolSheetModel::changed, owner, render);
    render();
}

}  // namespace quelto::chat_tool_sheets_detail
