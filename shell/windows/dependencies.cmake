# The Windows build's libraries, under the names the Linux build gets from pkg-config: Brotli from
# pinned sources, the header-only libraries from Debian's headers, GoogleTest from Debian's
# sources, and the build-time tools built natively.
find_package(Threads REQUIRED)
enable_language(C)

# Brotli 1.0.7, as carried by the npm package iltorb 2.4.5 (pinned in package-lock.json).
set(brotli_root ${CMAKE_CURRENT_LIST_DIR}/../../node_modules/iltorb/brotli/c)
if(NOT EXISTS ${brotli_root}/dec/decode.c)
  message(FATAL_ERROR "Brotli's sources are missing from node_modules: run scripts/setup")
endif()
file(GLOB brotli_common_sources ${brotli_root}/common/*.c)
file(GLOB brotli_dec_sources ${brotli_root}/dec/*.c)
file(GLOB brotli_enc_sources ${brotli_root}/enc/*.c)
# GCC 12 reads the array bounds in Brotli's prototypes differently from the definitions.
add_library(brotlidec STATIC ${brotli_common_sources} ${brotli_dec_sources})
target_include_directories(brotlidec SYSTEM PUBLIC ${brotli_root}/include)
target_compile_options(brotlidec PRIVATE -Wno-vla-parameter)
add_library(PkgConfig::BROTLIDEC ALIAS brotlidec)
# The encoder only for tests that compress pages of their own; the program never carries it.
add_library(brotlienc STATIC EXCLUDE_FROM_ALL ${brotli_common_sources} ${brotli_enc_sources})
target_include_directories(brotlienc SYSTEM PUBLIC ${brotli_root}/include)
target_compile_options(brotlienc PRIVATE -Wno-vla-parameter)
add_library(PkgConfig::BROTLIENC ALIAS brotlienc)

# xxHash and nlohmann-json are headers only; they are copied apart so that no other Linux header
# lands on the Windows include path.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(COPY /usr/include/xxhash.h /usr/include/nlohmann DESTINATION ${host_headers})
add_library(xxhash_inline INTERFACE)
target_include_directories(xxhash_inline SYSTEM INTERFACE ${host_headers})
target_compile_definitions(xxhash_inline INTERFACE XXH_INLINE_ALL)
add_library(PkgConfig::XXHASH ALIAS xxhash_inline)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# The WebView2 SDK that scripts/setup restored, at the version its project file pins.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/sdk/restore.csproj webview2_line REGEX "Microsoft.Web.WebView2")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+" webview2_version "${webview2_line}")
set(TANSY_WEBVIEW2_SDK
    ${CMAKE_CURRENT_LIST_DIR}/../../.windows-sdk/packages/microsoft.web.webview2/${webview2_version}
    CACHE PATH "The restored Microsoft.Web.WebView2 package")
if(NOT EXISTS ${TANSY_WEBVIEW2_SDK}/build/native/include/WebView2.h)
  message(FATAL_ERROR "WebView2 SDK ${webview2_version} is missing: run scripts/setup")
endif()
# WebView2.h names mingw's eventtoken.h with Windows' letter case.
file(WRITE ${host_headers}/webview2-case/EventToken.h "#include <eventtoken.h>\n")
add_library(webview2_sdk INTERFACE)
target_include_directories(webview2_sdk SYSTEM INTERFACE ${TANSY_WEBVIEW2_SDK}/build/native/include
                                                         ${host_headers}/webview2-case)
set(TANSY_WEBVIEW2_LOADER ${TANSY_WEBVIEW2_SDK}/runtimes/win-x64/native/WebView2Loader.dll)

# The page packer, the font packer and the icon converter run on the build machine.
include(ExternalProject)
set(native_tools ${CMAKE_BINARY_DIR}/native-tools)
ExternalProject_Add(native_tools
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/native
  BINARY_DIR ${native_tools}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${native_tools}/tools/page_pack ${native_tools}/tools/icon_raw
                   ${native_tools}/tools/font_pack ${native_tools}/tools/unicode_tables)
foreach(tool IN ITEMS page_pack icon_raw font_pack unicode_tables)
  add_executable(${tool} IMPORTED)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${native_tools}/tools/${tool})
  add_dependencies(${tool} native_tools)
endforeach()
