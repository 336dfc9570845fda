/*
 * Checks the text table that the app loads from a resource against key lists and texts written out
 * here. The raw bytes are read from the resource path and parsed once into a table that the tests
 * share, and no test changes it, so their order doesn't matter. The tests go from the outside in:
 * encoding and language list, then the key set of each language, then blanks and placeholders, and
 * last the exact wording of chosen texts. A key or language added to the resource has to be added
 * to the lists here as well.
 */
#include "services/language/app_language.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

using quelto::TextTable;

namespace {

// Every key of the full tables, in their order.
const QStringList kFullKeys = {
    "welcome", "create", "login", "register", "loginButton", "registerButton", "server", "port", "language",
    "settings", "supportSection", "supportVelmora", "supportSubtitle", "cryptoInstruction", "cryptoNetwork",
    "cryptoAddress", "copyAddress", "addressCopied", "openExplorer", "cryptoWarning", "close", "languageSection",
    "securitySection", "e2eeTitle", "e2eeOnSubtitle", "e2eeOffSubtitle", "e2eeEnable", "e2eeEnabledNotice",
    "e2eeDisabledNotice", "e2eeEnableError", "e2eeChatOn", "e2eeChatInvite", "e2eeChatDisable", "e2eeInviteTitle",
    "e2eeInviteText", "e2eeInviteSent", "e2eeInviteAccepted", "e2eeInviteDeclined", "e2eeAccept", "e2eeDecline",
    "e2eeDisableAction", "e2eeBeforeTitle", "e2eeBeforeText", "e2eeNotNow", "e2eeKeyChangedTitle",
    "e2eeKeyChangedText", "e2eeVerifyNewCode", "e2eeContinueUnverified", "e2eeVerifyTitle", "e2eeVerifyExplanation",
    "e2eeCodesMatch", "e2eeVerified", "e2eeVerifyNeedsMessage", "e2eeVerifyError", "e2eeExplanation", "appearance",
    "themeSubtitle", "wallpaperToggle", "wallpaperToggleSubtitle", "chatBackground", "blueGoldTheme", "galleryPhoto",
    "preview", "backgroundVisibility", "backgroundScale", "restoreBlueBackground", "chooseTextColor", "connection",
    "calls", "chats", "commandCenter", "connectedShort", "connectingShort", "offlineShort", "serverConnectedDetails",
    "serverReconnecting", "serverUnavailable", "refreshContacts", "searchContactsChats", "clearSearch", "overview",
    "people", "teams", "noGroups", "noChats", "nothingFound", "saved", "savedSubtitle", "savedSearchTerms", "typing",
    "group", "memberCount", "pinChat", "unpinChat", "deleteLocalHistory", "deleteChatQuestion", "localHistoryWarning",
    "delete", "chatDeleted", "selectChat", "selectChatSubtitle", "pulseRequests", "pulseSubtitle", "createTeam",
    "newGroupChat", "refreshConnection", "syncContactsEvents", "system", "velmoraSettings", "videoUnavailable",
    "fullScreen", "download", "online", "offline", "lastSeenToday", "lastSeenYesterday", "lastSeenDate", "attachment",
    "messageHint", "emoji", "sendEnter", "send", "photo", "video", "file", "photoPathError", "photoPickError",
    "videoPathError", "videoPickError", "filePathError", "filePickError", "noServerConnection", "mediaServerNotReady",
    "fileSendError", "attachmentDamaged", "savedToVelmora", "fileSaveError", "photoDamaged", "photoUnavailable",
    "photoTooLarge",
    "unblockFirst", "messageQueued", "pinLimit", "message", "unpin", "pin", "waitingToSend", "sending", "notSent",
    "read", "delivered", "sent", "save", "reply", "copy", "forward", "edit", "reaction", "translate",
    "deleteForEveryone", "addedToSaved", "saveMessageError", "localCopy", "replySubtitle", "copySubtitle",
    "forwardSubtitle", "editSubtitle", "translateSubtitle", "chatGptSubtitle", "unpinSubtitle", "pinSubtitle",
    "deleteForEveryoneSubtitle", "deleteMessageSubtitle", "anotherCallActive", "pulseTooltip", "audioCall",
    "videoCall", "more", "trustManageReason", "trustContact", "trustSubtitle", "autoRepliesOn",
    "configureAutoReplies", "trustSynced", "whatIsTrust", "trustExplanation", "gotItDontShow", "gotIt",
    "removeTrusted", "addTrusted", "trustBadgeSubtitle", "unblockContact", "blockContact", "blockSubtitle",
    "reportSent", "report", "reportSubtitle", "reportReason", "chooseReportReason", "fraud", "spam", "threats",
    "other", "reportSaved", "contactBlocked", "contactUnblocked", "contactSettingSaved", "shieldCheckMessage",
    "analysisOnDevice", "checkContact", "hideWarning", "blockedBanner", "noMessages", "aiAssistantSubtitle",
    "clearHistory", "askAiAnything", "aiEmptyDescription", "askQuestionHint", "aiDisclaimer", "aiInternetRequired",
    "aiAutoTitle", "aiSeparateSession", "autoReplyEnabled", "autoReplyDisabled", "autoReplyDescription",
    "aiParticipationMode", "modeAuto", "modeSuggest", "modeIdle", "modeUntilGoal", "modeSuggestDescription",
    "modeIdleDescription", "modeUntilGoalDescription", "modeAutoDescription", "idleDelayLabel", "secondsShort",
    "minutesShort", "conversationGoal", "conversationGoalHint", "conversationStyle", "conversationStyleHint",
    "aiContext", "aiContextHint", "aiBoundaries", "aiBoundariesHint", "replyDelay", "autoReplyMemoryInfo",
    "restartAiDialog", "saveGoalAndStart", "autoGoalDefault", "autoPromptDefault", "autoBoundariesDefault",
    "pulseTagline", "bothReadyCountdown", "awaitsDecision", "waitingForReady", "notNow", "imReady", "cancelPulse",
    "pulseInviteExplanation", "audio", "freeFor", "minutes15", "hour1", "hours4", "inviteWhenFree", "pulsePrivacy",
    "today", "yesterday", "settingsNav", "defaultBackground", "textColor", "statuses", "randomStatuses",
    "dailyStatuses", "customStatuses", "account", "currentAccount", "logout", "deleteAccount", "deleteAvatar",
    "changeAvatar", "cancel", "changePhoto", "e2eeAcceptedElsewhere", "e2eeNewerVersion", "e2eeNewerVersionCount",
    "e2eeNotEncryptedMark", "e2eePeerSwitchedOff", "e2eeUndecryptableCount",
};

// The nine keys that all thirteen languages share. They are also the first nine of kFullKeys, so a
// sign-in key that is renamed must change in both lists.
const QStringList kSignInKeys = {"welcome", "create", "login", "register", "loginButton", "registerButton",
                                 "server", "port", "language"};
// The order counts: the language test joins this list with kSignInLanguages and compares the
// result with languages() element by element, so 3 + 10 entries must come in the same sequence as
// in the table.
const QStringList kFullLanguages = {"ru", "uk", "en"};
// These languages hold nothing beyond kSignInKeys. For other keys entry() gives nullopt, which the
// placeholder test skips and the key test demands.
const QStringList kSignInLanguages = {"de", "fr", "es", "pt", "pl", "tr", "ar", "hi", "zh", "ja"};

// One expected text. The members are plain pointers to string literals, so the long array below
// needs no QString built before the tests start; the conversion from UTF-8 happens when a row is
// checked.
struct Quoted {
    // The language code as languages() lists it, for example "en".
    const char *language;
    const char *key;
    // The expected text in UTF-8. An escape such as \n in the literal stands for a real line break
    // here, and the table must hold a real one too.
    const char *text;
};

// Texts that must appear exactly so, byte for byte.
const Quoted kQuoted[] = {
    {"ru", "welcome", "ДОБРО ПОЖАЛОВАТЬ"},
    {"uk", "welcome", "ЛАСКАВО ПРОСИМО"},
    {"en", "welcome", "WELCOME"},
    {"de", "welcome", "WILLKOMMEN"},
    {"fr", "welcome", "BIENVENUE"},
    {"es", "welcome", "BIENVENIDO"},
    {"pt", "welcome", "BEM-VINDO"},
    {"pl", "welcome", "WITAJ"},
    {"tr", "welcome", "HOŞ GELDİNİZ"},
    {"ar", "welcome", "مرحباً"},
    {"hi", "welcome", "स्वागत है"},
    {"zh", "welcome", "欢迎"},
    {"ja", "welcome", "ようこそ"},
    {"ru", "create", "СОЗДАНИЕ АККАУНТА"},
    {"uk", "create", "СТВОРЕННЯ ОБЛІКОВОГО ЗАПИСУ"},
    {"en", "create", "CREATE ACCOUNT"},
    {"de", "create", "KONTO ERSTELLEN"},
    {"fr", "create", "CRÉER UN COMPTE"},
    {"es", "create", "CREAR UNA CUENTA"},
    {"pt", "create", "CRIAR CONTA"},
    {"pl", "create", "UTWÓRZ KONTO"},
    {"tr", "create", "HESAP OLUŞTUR"},
    {"ar", "create", "إنشاء حساب"},
    {"hi", "create", "खाता बनाएँ"},
    {"zh", "create", "创建账户"},
    {"ja", "create", "アカウント作成"},
    {"ru", "login", "Вход"},
    {"uk", "login", "Вхід"},
    {"en", "login", "Sign in"},
    {"de", "login", "Anmelden"},
    {"fr", "login", "Connexion"},
    {"es", "login", "Iniciar sesión"},
    {"pt", "login", "Entrar"},
    {"pl", "login", "Logowanie"},
    {"tr", "login", "Giriş"},
    {"ar", "login", "تسجيل الدخول"},
    {"hi", "login", "साइन इन"},
    {"zh", "login", "登录"},
    {"ja", "login", "ログイン"},
    {"ru", "register", "Регистрация"},
    {"uk", "register", "Реєстрація"},
    {"en", "register", "Registration"},
    {"de", "register", "Registrierung"},
    {"fr", "register", "Inscription"},
    {"es", "register", "Registro"},
    {"pt", "register", "Cadastro"},
    {"pl", "register", "Rejestracja"},
    {"tr", "register", "Kayıt"},
    {"ar", "register", "التسجيل"},
    {"hi", "register", "पंजीकरण"},
    {"zh", "register", "注册"},
    {"ja", "register", "登録"},
    {"ru", "loginButton", "ВОЙТИ"},
    {"uk", "loginButton", "УВІЙТИ"},
    {"en", "loginButton", "SIGN IN"},
    {"de", "loginButton", "ANMELDEN"},
    {"fr", "loginButton", "SE CONNECTER"},
    {"es", "loginButton", "ENTRAR"},
    {"pt", "loginButton", "ENTRAR"},
    {"pl", "loginButton", "ZALOGUJ SIĘ"},
    {"tr", "loginButton", "GİRİŞ YAP"},
    {"ar", "loginButton", "دخول"},
    {"hi", "loginButton", "साइन इन करें"},
    {"zh", "loginButton", "登录"},
    {"ja", "loginButton", "ログイン"},
    {"ru", "registerButton", "ЗАРЕГИСТРИРОВАТЬСЯ"},
    {"uk", "registerButton", "ЗАРЕЄСТРУВАТИСЯ"},
    {"en", "registerButton", "CREATE ACCOUNT"},
    {"de", "registerButton", "KONTO ERSTELLEN"},
    {"fr", "registerButton", "CRÉER UN COMPTE"},
    {"es", "registerButton", "CREAR CUENTA"},
    {"pt", "registerButton", "CRIAR CONTA"},
    {"pl", "registerButton", "UTWÓRZ KONTO"},
    {"tr", "registerButton", "HESAP OLUŞTUR"},
    {"ar", "registerButton", "إنشاء حساب"},
    {"hi", "registerButton", "खाता बनाएँ"},
    {"zh", "registerButton", "创建账户"},
    {"ja", "registerButton", "アカウント作成"},
    {"ru", "server", "IP сервера"},
    {"uk", "server", "IP сервера"},
    {"en", "server", "Server IP"},
    {"de", "server", "Server-IP"},
    {"fr", "server", "IP du serveur"},
    {"es", "server", "IP del servidor"},
    {"pt", "server", "IP do servidor"},
    {"pl", "server", "IP serwera"},
    {"tr", "server", "Sunucu IP"},
    {"ar", "server", "عنوان الخادم"},
    {"hi", "server", "सर्वर IP"},
    {"zh", "server", "服务器 IP"},
    {"ja", "server", "サーバー IP"},
    {"ru", "port", "Порт"},
    {"uk", "port", "Порт"},
    {"en", "port", "Port"},
    {"de", "port", "Port"},
    {"fr", "port", "Port"},
    {"es", "port", "Puerto"},
    {"pt", "port", "Porta"},
    {"pl", "port", "Port"},
    {"tr", "port", "Port"},
    {"ar", "port", "المنفذ"},
    {"hi", "port", "पोर्ट"},
    {"zh", "port", "端口"},
    {"ja", "port", "ポート"},
    {"ru", "language", "Язык приложения"},
    {"uk", "language", "Мова застосунку"},
    {"en", "language", "App language"},
    {"de", "language", "App-Sprache"},
    {"fr", "language", "Langue de l’application"},
    {"es", "language", "Idioma de la aplicación"},
    {"pt", "language", "Idioma do aplicativo"},
    {"pl", "language", "Język aplikacji"},
    {"tr", "language", "Uygulama dili"},
    {"ar", "language", "لغة التطبيق"},
    {"hi", "language", "ऐप की भाषा"},
    {"zh", "language", "应用语言"},
    {"ja", "language", "アプリの言語"},
    {"en", "e2eeInviteText", "{user} wants to enable E2EE. Once accepted, the server cannot read your text or open your photos, videos, files, and voice messages. Calls and groups are not protected yet."},
    {"ru", "e2eeInviteText", "{user} предлагает включить E2EE. После принятия сервер не сможет читать текст, фото, видео, файлы и голосовые сообщения. Звонки и группы пока не защищены."},
    {"en", "e2eeKeyChangedText", "{user} may have changed phones or reinstalled the app. This does not necessarily mean there is danger.\n\nThe protected chat still works, but the previous verified mark has been removed. Compare the new 60-digit code for confidence."},
    {"ru", "e2eeKeyChangedText", "Возможно, {user} сменил телефон или переустановил приложение. Это не обязательно означает опасность.\n\nЗащищённый чат продолжает работать, но прежняя отметка проверки снята. Для уверенности сравните новый 60-значный код."},
    {"en", "e2eeVerifyExplanation", "Compare this code with the code shown to {user}: all 60 digits must match exactly. Compare in person or during a call. The QR code contains the same safety number."},
    {"ru", "e2eeVerifyExplanation", "Сравните этот код с кодом у {user}: все 60 цифр должны полностью совпасть. Лучше сравнить лично или во время звонка. QR-код содержит тот же номер безопасности."},
    {"en", "serverConnectedDetails", "Server connected · People: {people} · Events: {events}"},
    {"ru", "serverConnectedDetails", "Сервер подключён · Люди: {people} · События: {events}"},
    {"en", "memberCount", "Members: {count}"},
    {"ru", "memberCount", "Участников: {count}"},
    {"en", "deleteChatQuestion", "Delete chat with {user}?"},
    {"ru", "deleteChatQuestion", "Удалить чат с {user}?"},
    {"en", "chatDeleted", "Chat with {user} deleted"},
    {"ru", "chatDeleted", "Чат с {user} удалён"},
    {"en", "lastSeenToday", "last seen today at {time}"},
    {"ru", "lastSeenToday", "был(а) в сети сегодня в {time}"},
    {"en", "lastSeenYesterday", "last seen yesterday at {time}"},
    {"ru", "lastSeenYesterday", "был(а) в сети вчера в {time}"},
    {"en", "lastSeenDate", "last seen {date} at {time}"},
    {"ru", "lastSeenDate", "был(а) в сети {date} в {time}"},
    {"en", "photoPickError", "Could not select photo: {error}"},
    {"ru", "photoPickError", "Не удалось выбрать фото: {error}"},
    {"en", "videoPickError", "Could not select video: {error}"},
    {"ru", "videoPickError", "Не удалось выбрать видео: {error}"},
    {"en", "filePickError", "Could not select file: {error}"},
    {"ru", "filePickError", "Не удалось выбрать файл: {error}"},
    {"en", "fileSendError", "Could not send file: {error}"},
    {"ru", "fileSendError", "Не удалось отправить файл: {error}"},
    {"en", "savedToVelmora", "Saved in Quelto: {path}"},
    {"ru", "savedToVelmora", "Сохранено в Quelto: {path}"},
    {"en", "fileSaveError", "Could not save file: {error}"},
    {"ru", "fileSaveError", "Не удалось сохранить файл: {error}"},
    {"en", "aiSeparateSession", "Separate AI session for {user}"},
    {"ru", "aiSeparateSession", "Отдельная AI-сессия для {user}"},
    {"en", "secondsShort", "{count} sec"},
    {"ru", "secondsShort", "{count} сек."},
    {"en", "minutesShort", "{count} min"},
    {"ru", "minutesShort", "{count} мин."},
    {"en", "bothReadyCountdown", "Both ready · {seconds}"},
    {"ru", "bothReadyCountdown", "Оба готовы · {seconds}"},
    {"en", "awaitsDecision", "{user} is waiting for your decision"},
    {"ru", "awaitsDecision", "{user} ждёт вашего решения"},
    {"en", "waitingForReady", "Waiting for {user} to be ready"},
    {"ru", "waitingForReady", "Ждём готовность {user}"},
    {"en", "pulseInviteExplanation", "Tell {user} that you are ready to talk. The call starts only after mutual agreement."},
    {"ru", "pulseInviteExplanation", "Сообщить {user}, что вы готовы поговорить. Звонок начнётся только после взаимного согласия."},
    {"en", "supportVelmora", "Support QUELTO"},
    {"ru", "supportVelmora", "Поддержать QUELTO"},
    {"en", "cryptoInstruction", "Select a network to support QUELTO"},
    {"ru", "cryptoInstruction", "Выберите сеть для поддержки QUELTO"},
    {"en", "pulseRequests", "QUELTO PULSE requests"},
    {"ru", "pulseRequests", "Запросы QUELTO PULSE"},
    {"en", "velmoraSettings", "QUELTO settings"},
    {"ru", "velmoraSettings", "Настройки QUELTO"},
    {"en", "pulseTooltip", "QUELTO PULSE · call when both are free"},
    {"ru", "pulseTooltip", "QUELTO PULSE · созвон, когда оба свободны"},
    {"en", "trustContact", "QUELTO TRUST · contact"},
    {"ru", "trustContact", "QUELTO TRUST · контакт"},
    {"en", "trustSynced", "QUELTO TRUST synced"},
    {"ru", "trustSynced", "QUELTO TRUST синхронизирован"},
    {"en", "whatIsTrust", "What is QUELTO TRUST?"},
    {"ru", "whatIsTrust", "Что такое QUELTO TRUST?"},
    {"en", "shieldCheckMessage", "QUELTO SHIELD recommends checking this message"},
    {"ru", "shieldCheckMessage", "QUELTO SHIELD рекомендует проверить сообщение"},
    {"en", "aiAssistantSubtitle", "Full-featured AI assistant for Quelto"},
    {"ru", "aiAssistantSubtitle", "Полноценный ИИ-помощник Quelto"},
    {"en", "askAiAnything", "Ask QUELTO AI anything"},
    {"ru", "askAiAnything", "Спросите QUELTO AI о чём угодно"},
    {"en", "aiInternetRequired", "Internet is required to configure QUELTO AI"},
    {"ru", "aiInternetRequired", "Для настройки QUELTO AI нужен интернет"},
    {"en", "aiAutoTitle", "QUELTO AI — auto conversation"},
    {"ru", "aiAutoTitle", "QUELTO AI — автообщение"},
    {"en", "aiParticipationMode", "QUELTO AI participation mode"},
    {"ru", "aiParticipationMode", "Режим участия QUELTO AI"},
    {"en", "cancelPulse", "Cancel QUELTO PULSE"},
    {"ru", "cancelPulse", "Отменить QUELTO PULSE"},
    {"en", "waitingToSend", "Waiting to send"},
    {"ru", "waitingToSend", "Ожидает отправки"},
    {"en", "sending", "Sending"},
    {"ru", "sending", "Отправляется"},
    {"en", "notSent", "Not sent"},
    {"ru", "notSent", "Не отправлено"},
    {"en", "sent", "Sent"},
    {"ru", "sent", "Отправлено"},
    {"en", "delivered", "Delivered"},
    {"ru", "delivered", "Доставлено"},
    {"en", "read", "Read"},
    {"ru", "read", "Прочитано"},
    {"en", "connectedShort", "ONLINE"},
    {"ru", "connectedShort", "СВЯЗЬ"},
    {"en", "connectingShort", "CONNECTING"},
    {"ru", "connectingShort", "ПОДКЛЮЧЕНИЕ"},
    {"en", "offlineShort", "OFFLINE"},
    {"ru", "offlineShort", "НЕТ СВЯЗИ"},
    {"en", "serverReconnecting", "Restoring the server connection"},
    {"ru", "serverReconnecting", "Восстанавливаем соединение с сервером"},
    {"en", "serverUnavailable", "Server unavailable. Reconnection is automatic"},
    {"ru", "serverUnavailable", "Сервер недоступен. Переподключение выполняется автоматически"},
    {"en", "messageQueued", "Message saved — it will be sent when the connection returns"},
    {"ru", "messageQueued", "Сообщение сохранено — отправим после восстановления связи"},
    {"en", "online", "online"},
    {"ru", "online", "в сети"},
    {"en", "offline", "offline"},
    {"ru", "offline", "не в сети"},
    {"en", "typing", "typing…"},
    {"ru", "typing", "печатает…"},
    {"en", "today", "Today"},
    {"ru", "today", "Сегодня"},
    {"en", "yesterday", "Yesterday"},
    {"ru", "yesterday", "Вчера"},
};

// Gives the unparsed bytes of the resource. A failed open is recorded as a test failure and leaves
// an empty array, so callers that need content must check for it. EXPECT is used because a
// GoogleTest ASSERT can't stand in a function that returns a value.
QByteArray rawTable()
{
    QFile file(TextTable::kResourcePath);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Gives the one parsed table for all tests in this process. It is built at the first call, so a
// parse error is reported in whichever test runs first, and later tests then work on whatever
// fromJson returned.
const TextTable &table()
{
    // The lambda puts parsing and its error check into the initialisation of the static, so both
    // run once and the table can still be const.
    static const TextTable loaded = [] {
        QString error;
        TextTable t = TextTable::fromJson(rawTable(), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return t;
    }();
    return loaded;
}

// Collects the placeholders of a text with their braces: "last seen {date} at {time}" gives the
// set {date}, {time}. Because it is a set, a translation may put them in another order or repeat
// one and still compare equal.
QSet<QString> placeholders(const QString &text)
{
    // Only names of Latin letters between braces count, so {user} is found, while {user1} or {
    // user } would be treated as ordinary text. The pattern is static so that it is compiled once,
    // not for each text.
    static const QRegularExpression pattern(QStringLiteral("\\{[A-Za-z]+\\}"));
    QSet<QString> found;
    for (const auto &match : pattern.globalMatch(text))
        found.insert(match.captured());
    return found;
}

// Works on the raw bytes as well as on the parsed table, since parsing alone would not show how
// the file is encoded.
TEST(TextTable, IsOneUtf8JsonFileWithTheThirteenLanguages)
{
    const QByteArray raw = rawTable();
    // An empty array would pass the two encoding checks below, so the test has to stop here.
    ASSERT_FALSE(raw.isEmpty());
    // Looked for in the bytes themselves, because QStringDecoder drops a leading byte order mark
    // by default and the decoded text would not show it.
    EXPECT_FALSE(raw.startsWith("\xEF\xBB\xBF")) << "no byte order mark";
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The type QString matters although the text isn't used: decode() returns a proxy that does
    // its work when it is converted to a string. With auto nothing would be decoded, and
    // hasError() below would have nothing to report.
    const QString text = decoder.decode(raw);
    EXPECT_FALSE(decoder.hasError());
    // List equality covers the count, the codes and their order at once, so a language that is
    // missing, added or moved fails here.
    EXPECT_EQ(table().languages(), kFullLanguages + kSignInLanguages);
}

// Compares whole key lists rather than looking up single keys, so a key too many fails just like a
// key too few.
TEST(TextTable, TheFullLanguagesCarryEveryKeyAndTheOthersOnlyTheSignInKeys)
{
    // A copy is sorted because kFullKeys is const and keeps the order of the table, while keys()
    // is expected in sorted order. The sort goes by character code, so capitals come before small
    // letters: "chatBackground", "chatDeleted", "chats".
    QStringList expected = kFullKeys;
    expected.sort();
    // Guards the list itself against a lost line. A new key needs an entry in ru, uk and en, a
    // place in kFullKeys and a higher number here.
    ASSERT_EQ(kFullKeys.size(), 290);
    // One failure per language is reported, with its code in the message, because EXPECT lets the
    // loop go on.
    for (const QString &language : kFullLanguages)
        EXPECT_EQ(table().keys(language), expected) << language.toStdString();
    QStringList signIn = kSignInKeys;
    signIn.sort();
    // A translation added for just one more key would fail here: a language either has the nine
    // sign-in keys or belongs in kFullLanguages with the complete set.
    for (const QString &language : kSignInLanguages)
        EXPECT_EQ(table().keys(language), signIn) << language.toStdString();
}

// Takes English as the reference for each key and holds the other languages against it, so that
// code filling in {user} or {count} finds the same names whatever language is chosen.
TEST(TextTable, NoTextIsEmptyAndEveryLanguageHasTheSamePlaceholders)
{
    for (const QString &key : kFullKeys) {
        // Relies on English holding each key of kFullKeys, which the key test checks, since the
        // entry is dereferenced straight away. The set is computed once per key and reused for the
        // languages below.
        const QSet<QString> english = placeholders(*table().entry("en", key));
        // English is in this list too. Its placeholders are then compared with themselves, but the
        // checks for blanks and line breaks are real ones for it.
        for (const QString &language : table().languages()) {
            const std::optional<QString> text = table().entry(language, key);
            if (!text)
                continue;
            // Adds a label such as "de/login" to failures in the rest of the loop body; without it
            // they would show the texts but not where they come from.
            SCOPED_TRACE((language + "/" + key).toStdString());
            // Trimming first makes a text of nothing but blanks fail as well.
            EXPECT_FALSE(text->trimmed().isEmpty());
            EXPECT_EQ(*text, text->trimmed()) << "no blanks around a text";
            // A misspelt or translated name inside the braces shows up as a different set, for
            // instance {time} in English against {zeit} elsewhere.
            EXPECT_EQ(placeholders(*text), english);
            // The literal is a backslash followed by the letter n. A line break escaped twice in
            // the JSON would decode to these two characters and be shown to the user as such.
            EXPECT_FALSE(text->contains(QLatin1String("\\n"))) << "line breaks are real ones";
        }
    }
}

// Pins down wording that the other tests can't judge: the nine sign-in texts in thirteen
// languages, and further texts in English and Russian, many of them with placeholders or product
// names.
TEST(TextTable, QuotedTextsAreExact)
{
    for (const Quoted &quoted : kQuoted) {
        const std::optional<QString> text = table().entry(QString::fromUtf8(quoted.language), QString::fromUtf8(quoted.key));
        // Stops the test at the first missing entry, because the next line dereferences the text.
        // A wrong wording, by contrast, is only noted, so one run lists all the texts that differ
        // up to that point.
        ASSERT_TRUE(text.has_value()) << quoted.language << "/" << quoted.key;
        // Compares bytes without any Unicode normalisation: an é stored as one code point differs
        // from an e with a combining accent, even though both look alike on screen.
        EXPECT_EQ(text->toUtf8(), QByteArray(quoted.text)) << quoted.language << "/" << quoted.key;
    }
}

}  // namespace
