# The widgets of the screens named in SCREENS spell no colour: they name one of app/theme instead.
# A screen's headless state (a *_state.h / *_state.cpp file, or a source whose first project
# include is a state header) is left out: it holds no widget and is checked for its includes.
#
#   cmake -DAPP_DIR=<app folder> -DSCREENS=<folder,folder,...> -P style_literals.cmake
#
# Fails with the file and line of every colour written out in a widget source.
if(NOT IS_DIRECTORY "${APP_DIR}" OR NOT SCREENS)
  message(FATAL_ERROR "style_literals.cmake needs APP_DIR and SCREENS")
endif()
string(REPLACE "," ";" screens "${SCREENS}")

set(hex "[0-9A-Fa-f]")
set(colour_patterns
  # "#rgb", "#rrggbb", "#aarrggbb" in a style sheet or rich text
  "#${hex}${hex}${hex}(${hex}${hex}${hex}(${hex}${hex})?)?([^0-9A-Za-z_]|$)"
  # a colour built from numbers
  "QColor\\( *[0-9]"
  "QColor::fromRgba?\\( *(0x|[0-9])"
  "qRgba?\\("
  "rgba?\\( *[0-9]"
  # Qt's named colours
  "Qt::(white|black|red|green|blue|cyan|magenta|yellow|gray|darkGray|lightGray|transparent|darkRed|darkGreen|darkBlue|darkCyan|darkMagenta|darkYellow|color0|color1)([^A-Za-z0-9_]|$)"
  # a named colour in a style sheet
  "(color|background|background-color|border[a-z-]*): *[^;\"]*(white|black|red|green|blue|gray|grey|yellow|orange)[;\" ]")
list(JOIN colour_patterns "|" colour_regex)

set(sources "")
foreach(screen IN LISTS screens)
  if(NOT IS_DIRECTORY "${APP_DIR}/screens/${screen}")
    message(FATAL_ERROR "no folder ${APP_DIR}/screens/${screen}")
  endif()
  file(GLOB found "${APP_DIR}/screens/${screen}/*.h" "${APP_DIR}/screens/${screen}/*.cpp")
  list(APPEND sources ${found})
endforeach()
list(SORT sources)

set(failures 0)
set(checked 0)
foreach(file IN LISTS sources)
  get_filename_component(name "${file}" NAME)
  if(name MATCHES "_state\\.(h|cpp)$")
    continue()
  endif()
  if(name MATCHES "\\.cpp$")
    file(STRINGS "${file}" first REGEX "^[ \t]*#[ \t]*include[ \t]*\"" LIMIT_COUNT 1)
    if(first MATCHES "_state\\.h\"")
      continue()
    endif()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*(include|pragma|if|endif|define|else)")
      continue()
    endif()
    if(line MATCHES "${colour_regex}")
      file(RELATIVE_PATH shown "${APP_DIR}" "${file}")
      string(STRIP "${line}" text)
      message(SEND_ERROR "${shown}:${number} spells a colour: ${text}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(NOT checked)
  message(FATAL_ERROR "no widget sources found under ${APP_DIR}/screens")
endif()
if(failures)
  message(FATAL_ERROR "${failures} colours spelled out in ${checked} widget sources")
endif()
message(STATUS "${checked} widget sources name their colours from the theme")
