# Colours are named in app/theme/: the screens, the shared widgets and the kit spell none. A colour
# literal is a "#rgb" or "#rrggbb" (also with alpha) code, a QColor built from numbers or a hex value,
# rgb()/rgba() with numbers or a colour's name in a style sheet, qRgb()/qRgba(), and Qt's named
# colours (Qt::white).
#
#   cmake -DAPP_DIR=<app folder> [-DUNCLEANED=<folders under APP_DIR, comma-separated>] -P colour_literals.cmake
#
# Fails listing every file:line that holds one. The folders in UNCLEANED are not read.
if(NOT IS_DIRECTORY "${APP_DIR}")
  message(FATAL_ERROR "colour_literals.cmake needs APP_DIR")
endif()

string(REPLACE "," ";" UNCLEANED "${UNCLEANED}")

set(hex "[0-9A-Fa-f]")
set(hex3 "${hex}${hex}${hex}")
set(hex6 "${hex3}${hex3}")
set(end "([^0-9A-Za-z_]|$)")
set(css_colours "white|black|red|green|blue|gray|grey|yellow|orange|purple|pink|cyan|magenta|silver|gold|navy|maroon")
set(qt_colours "color0|color1|black|white|darkGray|gray|lightGray|red|green|blue|cyan|magenta|yellow|darkRed|darkGreen|darkBlue|darkCyan|darkMagenta|darkYellow|transparent")
set(patterns
  "#(${hex6}${hex}${hex}|${hex6}|${hex3}${hex}|${hex3})${end}"
  "QColor[ \t]*[({][ \t]*[0-9]"
  "QColor[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*[({][ \t]*[0-9]"
  "QColor::from(Rgb|Rgba|RgbF|Hsv|HsvF|Hsl|HslF|Cmyk)[ \t]*\\([ \t]*[0-9]"
  "rgba?[ \t]*\\([ \t]*[0-9]"
  "qRgba?[ \t]*\\("
  "Qt::(${qt_colours})${end}"
  "(color|background|border)[-a-z]*[ \t]*:([^,}\"]*[ \t(])?(${css_colours})([^A-Za-z0-9_-]|$)")
list(JOIN patterns "|" literal)

set(files "")
foreach(folder screens widgets ui)
  file(GLOB_RECURSE found "${APP_DIR}/${folder}/*.h" "${APP_DIR}/${folder}/*.cpp")
  list(APPEND files ${found})
endforeach()
list(SORT files)

set(failures 0)
set(checked 0)
foreach(file IN LISTS files)
  file(RELATIVE_PATH shown "${APP_DIR}" "${file}")
  set(skip FALSE)
  foreach(folder IN LISTS UNCLEANED)
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${shown}" 0 ${length} head)
    if(head STREQUAL "${folder}/")
      set(skip TRUE)
    endif()
  endforeach()
  if(skip)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  # The text becomes a list of its lines: the characters that a CMake list reads as its own
  # (semicolons, backslashes, square brackets) are replaced first, so no line splits or merges.
  file(READ "${file}" text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # An include names a file, not a colour.
    if(line MATCHES "^[ \t]*#[ \t]*[a-z]")
      continue()
    endif()
    # What a comment says is no colour of the page.
    string(REGEX REPLACE "(^|[^:])//.*$" "\\1" line "${line}")
    if(line MATCHES "${literal}")
      string(STRIP "${line}" code)
      message(SEND_ERROR "${shown}:${number}: colour literal \"${CMAKE_MATCH_0}\": ${code}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(NOT checked)
  message(FATAL_ERROR "no sources found under ${APP_DIR}/screens, widgets or ui")
endif()
if(failures)
  message(FATAL_ERROR "${failures} colour literals in ${checked} files; name the colours in app/theme/")
endif()
message(STATUS "${checked} files spell no colour")
