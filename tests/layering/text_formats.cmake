# Texts that come from a server or a peer (names, group names, message texts, file names) are shown
# as the characters they are, never read as markup: a QLabel left to guess its format renders
# "<img src=file:///…>" as a picture and opens that file. So every label in the app says its format:
#
#   - a QLabel made with `new` is held by a name, and the same file calls `name->setTextFormat(Qt::…)`
#     (or `name.setTextFormat` for one on the stack) with PlainText or RichText, never AutoText;
#   - a class derived from QLabel sets its format in its own files (header or source);
#   - so does a message box (held by a name, as a label is);
#   - a tooltip is a literal, or passes its text through plainToolTip() (a tooltip guesses too).
#
#   cmake -DAPP_DIR=<app folder> -P text_formats.cmake
#
# Fails listing every file:line that breaks one of these.
if(NOT IS_DIRECTORY "${APP_DIR}")
  message(FATAL_ERROR "text_formats.cmake needs APP_DIR")
endif()

file(GLOB_RECURSE files "${APP_DIR}/*.h" "${APP_DIR}/*.cpp")
list(SORT files)

set(name "[A-Za-z_][A-Za-z0-9_]*")
set(explicit "Qt::(PlainText|RichText|MarkdownText)")
# What a tooltip may be handed as it stands: a literal, nothing, or a text made plain.
set(tooltip_ok "^[ \t]*(QStringLiteral[ \t]*\\(|QLatin1String[ \t]*\\(|QString[ \t]*\\([ \t]*\\)|\"|\\)|plainToolTip[ \t]*\\()")

set(failures 0)
set(checked 0)
foreach(file IN LISTS files)
  file(RELATIVE_PATH shown "${APP_DIR}" "${file}")
  math(EXPR checked "${checked} + 1")
  file(READ "${file}" text)
  # The label's own files, where a derived class may set its format.
  string(REGEX REPLACE "\\.(h|cpp)$" "" stem "${file}")
  set(own "${text}")
  foreach(other "${stem}.h" "${stem}.cpp")
    if(NOT other STREQUAL file AND EXISTS "${other}")
      file(READ "${other}" more)
      string(APPEND own "${more}")
    endif()
  endforeach()
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*[a-z]")
      continue()
    endif()
    string(REGEX REPLACE "(^|[^:])//.*$" "\\1" line "${line}")
    string(STRIP "${line}" code)

    if(line MATCHES "Qt::AutoText")
      message(SEND_ERROR "${shown}:${number}: a label left to guess its format: ${code}")
      math(EXPR failures "${failures} + 1")
    endif()

    # Every `new QLabel` on the line, each by the name that holds it.
    set(rest "${line}")
    while(rest MATCHES "new[ \t]+QLabel([^A-Za-z0-9_]|$)")
      string(FIND "${rest}" "${CMAKE_MATCH_0}" at)
      string(SUBSTRING "${rest}" 0 ${at} before)
      math(EXPR after "${at} + 9")
      string(SUBSTRING "${rest}" ${after} -1 rest)
      set(holder "")
      if(before MATCHES "(${name})[ \t]*=[ \t]*$")
        set(holder "${CMAKE_MATCH_1}")
      elseif(before MATCHES "(m_${name}|_${name})[ \t]*[({][ \t]*$")
        set(holder "${CMAKE_MATCH_1}")
      endif()
      if(holder STREQUAL "")
        message(SEND_ERROR "${shown}:${number}: a QLabel held by no name, so its format is not set: ${code}")
        math(EXPR failures "${failures} + 1")
      elseif(NOT text MATCHES "(^|[^A-Za-z0-9_])${holder}[ \t]*->[ \t]*setTextFormat[ \t]*\\([ \t]*${explicit}")
        message(SEND_ERROR "${shown}:${number}: QLabel ${holder} without an explicit text format: ${code}")
        math(EXPR failures "${failures} + 1")
      endif()
    endwhile()

    # A label on the stack.
    if(line MATCHES "(^|[^A-Za-z0-9_:>*&])QLabel[ \t]+(${name})[ \t]*[({;]")
      set(holder "${CMAKE_MATCH_2}")
      if(NOT text MATCHES "(^|[^A-Za-z0-9_])${holder}[ \t]*\\.[ \t]*setTextFormat[ \t]*\\([ \t]*${explicit}")
        message(SEND_ERROR "${shown}:${number}: QLabel ${holder} without an explicit text format: ${code}")
        math(EXPR failures "${failures} + 1")
      endif()
    endif()

    # A class of ours that is a label.
    if(line MATCHES "(class|struct)[ \t]+(${name})[^;]*:[^;]*public[ \t]+QLabel([^A-Za-z0-9_]|$)")
      set(class "${CMAKE_MATCH_2}")
      if(NOT own MATCHES "(^|[^A-Za-z0-9_>.])setTextFormat[ \t]*\\([ \t]*${explicit}")
        message(SEND_ERROR "${shown}:${number}: label class ${class} does not set its text format: ${code}")
        math(EXPR failures "${failures} + 1")
      endif()
    endif()

    if(line MATCHES "(${name})[ \t]*=[ \t]*new[ \t]+QMessageBox([^A-Za-z0-9_]|$)")
      set(holder "${CMAKE_MATCH_1}")
      if(NOT text MATCHES "(^|[^A-Za-z0-9_])${holder}[ \t]*->[ \t]*setTextFormat[ \t]*\\([ \t]*${explicit}")
        message(SEND_ERROR "${shown}:${number}: message box ${holder} without an explicit text format: ${code}")
        math(EXPR failures "${failures} + 1")
      endif()
    elseif(line MATCHES "new[ \t]+QMessageBox([^A-Za-z0-9_]|$)")
      message(SEND_ERROR "${shown}:${number}: a message box held by no name, so its format is not set: ${code}")
      math(EXPR failures "${failures} + 1")
    endif()

    # Tooltips: what each one is handed.
    set(rest "${line}")
    while(rest MATCHES "(setToolTip|QToolTip::showText)[ \t]*\\(")
      string(FIND "${rest}" "${CMAKE_MATCH_0}" at)
      string(LENGTH "${CMAKE_MATCH_0}" length)
      set(call "${CMAKE_MATCH_1}")
      math(EXPR after "${at} + ${length}")
      string(SUBSTRING "${rest}" ${after} -1 rest)
      set(argument "${rest}")
      if(call STREQUAL "QToolTip::showText")
        # The text is the second argument: what follows the position.
        if(argument MATCHES "^[^,]*,(.*)$")
          set(argument "${CMAKE_MATCH_1}")
        endif()
      endif()
      if(NOT argument MATCHES "${tooltip_ok}")
        message(SEND_ERROR "${shown}:${number}: a tooltip that may read its text as markup: ${code}")
        math(EXPR failures "${failures} + 1")
      endif()
    endwhile()
  endforeach()
endforeach()
if(NOT checked)
  message(FATAL_ERROR "no sources found under ${APP_DIR}")
endif()
if(failures)
  message(FATAL_ERROR "${failures} labels or tooltips without an explicit text format")
endif()
message(STATUS "${checked} files: every label and tooltip says its text format")
