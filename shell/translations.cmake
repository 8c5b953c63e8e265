# The program's own texts in the languages of po/LINGUAS. Each po/<language>.po is compiled and
# checked (msgfmt --check: a translation that loses a placeholder breaks the build) into
# <locale folder>/<language>/LC_MESSAGES/tansyfold.mo. Linux installs them under share/locale and
# keeps the same layout in the build tree, beside the program; Windows builds them into the
# program. scripts/translations keeps po/ in step with the sources.
include(GNUInstallDirs)
find_program(MSGFMT_EXECUTABLE msgfmt REQUIRED)
set(TANSY_PO_DIR ${CMAKE_CURRENT_SOURCE_DIR}/../po)
file(STRINGS ${TANSY_PO_DIR}/LINGUAS TANSY_LANGUAGES REGEX "^[^#]")
list(TRANSFORM TANSY_LANGUAGES STRIP)
list(REMOVE_ITEM TANSY_LANGUAGES "")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TANSY_PO_DIR}/LINGUAS)
set(TANSY_PO_FILES ${TANSY_LANGUAGES})
list(TRANSFORM TANSY_PO_FILES REPLACE "(.+)" "${TANSY_PO_DIR}/\\1.po")

# The locale folder as the program finds it from its own place (../share/locale), in the build
# tree too.
if(WIN32)
  set(TANSY_LOCALE_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/locale)
else()
  file(RELATIVE_PATH locale_from_program ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_LOCALEDIR})
  cmake_path(ABSOLUTE_PATH locale_from_program BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
             NORMALIZE OUTPUT_VARIABLE TANSY_LOCALE_BUILD_DIR)
  set_property(SOURCE src/platform/posix_translation.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               TANSY_LOCALE_FROM_PROGRAM="${locale_from_program}")
endif()

set(TANSY_CATALOGUES)
foreach(language IN LISTS TANSY_LANGUAGES)
  set(catalogue ${TANSY_LOCALE_BUILD_DIR}/${language}/LC_MESSAGES/tansyfold.mo)
  add_custom_command(OUTPUT ${catalogue}
                     COMMAND ${CMAKE_COMMAND} -E make_directory
                             ${TANSY_LOCALE_BUILD_DIR}/${language}/LC_MESSAGES
                     COMMAND ${MSGFMT_EXECUTABLE} --check --output-file=${catalogue}
                             ${TANSY_PO_DIR}/${language}.po
                     DEPENDS ${TANSY_PO_DIR}/${language}.po
                     COMMENT "Compiling the ${language} catalogue")
  list(APPEND TANSY_CATALOGUES ${catalogue})
  if(NOT WIN32)
    install(FILES ${catalogue} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
  endif()
endforeach()

# The catalogues as C++ data: the Windows program's, and the core tests' on both systems.
string(REPLACE ";" "," languages_argument "${TANSY_LANGUAGES}")
add_custom_command(OUTPUT ${generated}/catalogues.cpp
                   COMMAND ${CMAKE_COMMAND} -DOUTPUT=${generated}/catalogues.cpp
                           -DLANGUAGES=${languages_argument} -DROOT=${TANSY_LOCALE_BUILD_DIR}
                           -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_catalogues.cmake
                   DEPENDS ${TANSY_CATALOGUES} ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_catalogues.cmake
                   COMMENT "Building the catalogues into the program")
add_custom_target(built_in_catalogues DEPENDS ${generated}/catalogues.cpp)
if(WIN32)
  target_sources(tansy_core PRIVATE ${generated}/catalogues.cpp)
endif()
