#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

#include "ui/requests.h"

namespace quelto {

class AssistantSheetModel;
class AutoReplySheetModel;
class ChatGptSheetModel;
class TranslationSheetModel;

// The widgets of the chat's four tool sheets, as requests for the ScreenHost. Each renders its
// model and forwards taps to it; each closes with nothing.
namespace chat_tool_sheets {

inline const QString kChatGpt = QStringLiteral("chatGptSheet");
inline const QString kAssistant = QStringLiteral("velmoraAiSheet");
inline const QString kTranslation = QStringLiteral("translationSheet");
inline const QString kAutoReply = QStringLiteral("autoReplySettings");

using TextLookup = std::function<QString(const QString &key, const QList<std::pair<QString, QString>> &params)>;

SheetRequest chatGptSheet(std::shared_ptr<ChatGptSheetModel> model);
SheetRequest assistantSheet(std::shared_ptr<AssistantSheetModel> model, TextLookup text);
SheetRequest translationSheet(std::shared_ptr<TranslationSheetModel> model);
SheetRequest autoReplySheet(std::shared_ptr<AutoReplySheetModel> model, QString peer, TextLookup text);

}  // namespace chat_tool_sheets
}  // namespace quelto
