# The Windows program: host, executable with its resources, and the zip a user unpacks.
enable_language(RC)

# The window and its web view, which reach the engine only through the function that makes its
# environment: the loader's in the program, a recording double in the tests.
# The page's side of its saves is a script file of its own, which the page tests run in Chromium.
set(save_hook_script ${CMAKE_CURRENT_SOURCE_DIR}/src/host/win32/save_hook.js)
file(READ ${save_hook_script} TANSY_SAVE_HOOK)
configure_file(src/host/win32/save_hook.cpp.in ${generated}/save_hook.cpp @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${save_hook_script})
add_library(tansy_web_view_host STATIC
  src/host/win32/announcements.cpp
  src/host/win32/bridge.cpp
  src/host/win32/bridge_queries.cpp
  src/host/win32/creation_failures.cpp
  src/host/win32/data_folder.cpp
  src/host/win32/desktop.cpp
  src/host/win32/download_failures.cpp
  src/host/win32/download_places.cpp
  src/host/win32/engine_processes.cpp
  src/host/win32/environment_options.cpp
  src/host/win32/file_manager.cpp
  src/host/win32/main_window.cpp
  src/host/win32/navigation_rules.cpp
  src/host/win32/notice_bar.cpp
  src/host/win32/notice_bar_drawing.cpp
  src/host/win32/page_requests.cpp
  src/host/win32/partial_file.cpp
  src/host/win32/save_downloads.cpp
  src/host/win32/save_messages.cpp
  src/host/win32/save_notices.cpp
  src/host/win32/saves.cpp
  src/host/win32/thread_tasks.cpp
  src/host/win32/view_events.cpp
  src/host/win32/web_view_host.cpp
  ${generated}/save_hook.cpp)
target_include_directories(tansy_web_view_host PUBLIC src/host/win32)
target_link_libraries(tansy_web_view_host PUBLIC tansy_core webview2_sdk comctl32 shell32 shlwapi
                                                 ole32 oleaut32 dwmapi uuid normaliz)

add_library(tansy_win32 STATIC
  src/host/win32/host.cpp
  src/host/win32/failure_dialogs.cpp
  src/host/win32/loader.cpp
  src/host/win32/runtime_dialog.cpp)
target_include_directories(tansy_win32 PUBLIC src/host/win32)
target_link_libraries(tansy_win32 PUBLIC tansy_core tansy_web_view_host webview2_sdk comctl32
                                         shell32 ole32)
# The runtime version the SDK was made for, which the loader reads from the environment's options.
file(STRINGS ${TANSY_WEBVIEW2_SDK}/build/native/include/WebView2EnvironmentOptions.h target_line
     REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+" webview2_target_version "${target_line}")
if(NOT webview2_target_version)
  message(FATAL_ERROR "the WebView2 SDK names no target runtime version")
endif()
target_compile_definitions(tansy_win32 PRIVATE
                           TANSY_WEBVIEW2_TARGET_VERSION="${webview2_target_version}")

# The six images of the icon group, in the order the group lists them.
set(icon_images 32 16 24 48 64 256)
list(TRANSFORM icon_images REPLACE "(.+)" "${CMAKE_CURRENT_SOURCE_DIR}/icons/\\1x\\1.png")
find_program(PYTHON3_EXECUTABLE python3 REQUIRED)
set(icon_file ${generated}/tansyfold.ico)
add_custom_command(OUTPUT ${icon_file}
                   COMMAND ${PYTHON3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/icon_file.py
                           ${icon_file} ${icon_images}
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/icon_file.py ${icon_images}
                   COMMENT "Gathering the icon images")
set(manifest_file ${CMAKE_CURRENT_SOURCE_DIR}/windows/tansyfold.manifest)
configure_file(windows/tansyfold.rc.in ${generated}/tansyfold.rc @ONLY)
set_source_files_properties(${generated}/tansyfold.rc PROPERTIES
                            OBJECT_DEPENDS "${icon_file};${manifest_file}")

add_executable(tansyfold WIN32 src/host/win32/main.cpp ${generated}/tansyfold.rc)
target_link_libraries(tansyfold PRIVATE tansy_win32)
# A windowed program for Windows Vista and later; the header fields Windows reads (large-address
# awareness is the x86-64 linker's default).
target_link_options(tansyfold PRIVATE
  -municode
  LINKER:--subsystem,windows:6.0
  LINKER:--major-os-version,6 LINKER:--minor-os-version,0
  LINKER:--dynamicbase LINKER:--high-entropy-va
  LINKER:--nxcompat LINKER:--tsaware LINKER:--no-insert-timestamp
  "SHELL:-Xlinker --stack -Xlinker 0x100000,0x1000"
  "SHELL:-Xlinker --heap -Xlinker 0x100000,0x1000"
  $<$<CONFIG:Release>:-s>)
add_custom_command(TARGET tansyfold POST_BUILD
                   COMMAND ${PYTHON3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/pe_header.py
                           $<TARGET_FILE:tansyfold>)

# Exactly what a user unpacks: the program and, beside it, the WebView2 loader it loads at run time
# and the licences: the program's own and those of the two font families built into it, which
# their licence asks to travel with every copy.
set(package_dir ${CMAKE_BINARY_DIR}/package)
set(package_licences LICENSE.txt LICENSE-Jua.txt LICENSE-NanumGothic.txt)
set(licence_sources ${CMAKE_CURRENT_SOURCE_DIR}/../LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/fonts/jua.LICENSE
                    ${CMAKE_CURRENT_SOURCE_DIR}/fonts/nanum-gothic.LICENSE)
set(package_zip ${CMAKE_BINARY_DIR}/${TANSY_PRODUCT_NAME}-${PROJECT_VERSION}-windows-x64.zip)
add_custom_command(OUTPUT ${package_zip}
                   COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_dir}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}
                   COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tansyfold>
                           ${TANSY_WEBVIEW2_LOADER} ${package_dir}
                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/../LICENSE
                           ${package_dir}/LICENSE.txt
                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/fonts/jua.LICENSE
                           ${package_dir}/LICENSE-Jua.txt
                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/fonts/nanum-gothic.LICENSE
                           ${package_dir}/LICENSE-NanumGothic.txt
                   COMMAND ${CMAKE_COMMAND} -E chdir ${package_dir} ${CMAKE_COMMAND} -E tar cf
                           ${package_zip} --format=zip -- $<TARGET_FILE_NAME:tansyfold>
                           WebView2Loader.dll ${package_licences}
                   DEPENDS tansyfold ${TANSY_WEBVIEW2_LOADER} ${licence_sources}
                   COMMENT "Packing ${TANSY_PRODUCT_NAME}-${PROJECT_VERSION}-windows-x64.zip")
add_custom_target(package_zip ALL DEPENDS ${package_zip})
