# Writes the catalogues as C++ data for built_in_catalogues() (built_in_catalogues.hpp):
#   cmake -DOUTPUT=catalogues.cpp -DLANGUAGES=ko,pt_BR -DROOT=<folder> -P embed_catalogues.cmake
# reads <folder>/<language>/LC_MESSAGES/tansyfold.mo for each language.
string(REPLACE "," ";" languages "${LANGUAGES}")
set(data "")
set(table "")
set(index 0)
foreach(language IN LISTS languages)
  file(READ ${ROOT}/${language}/LC_MESSAGES/tansyfold.mo hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Twelve bytes a line.
  string(REPEAT "0x..," 12 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  string(APPEND data "constexpr std::uint8_t kCatalogue${index}[] = {\n    ${bytes}};\n")
  string(APPEND table "    {\"${language}\", kCatalogue${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(body "std::span<const BuiltInCatalogue> built_in_catalogues() {\n    return {};\n}\n")
else()
  set(body "namespace {\n\n${data}\nconstexpr BuiltInCatalogue kCatalogues[] = {\n${table}};\n\n}  // namespace\n\n")
  string(APPEND body "std::span<const BuiltInCatalogue> built_in_catalogues() {\n    return kCatalogues;\n}\n")
endif()
file(WRITE ${OUTPUT}.new "// Made from po/ by embed_catalogues.cmake.\n#include \"built_in_catalogues.hpp\"\n\n"
                         "namespace tansy {\n\n${body}\n}  // namespace tansy\n")
file(RENAME ${OUTPUT}.new ${OUTPUT})
