# Embeds the golden statement files of this folder in a generated source file, byte for byte,
# so that the tests read them on any platform (under Wine too) without a path to the sources.
# Sets MEROVAN_STATEMENT_FILES_CPP to the generated file.
set(MEROVAN_STATEMENT_FILES_CPP ${CMAKE_CURRENT_BINARY_DIR}/statement_files.cpp)
file(GLOB _merovan_statement_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.sql)
# An edited file configures again, and so regenerates the embedded copy.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_merovan_statement_files})
set(MEROVAN_STATEMENT_ENTRIES "")
foreach(_file IN LISTS _merovan_statement_files)
  get_filename_component(_name ${_file} NAME_WE)
  file(READ ${_file} _hex HEX)
  string(LENGTH "${_hex}" _hex_length)
  math(EXPR _size "${_hex_length} / 2")
  # Hex escapes keep every byte as it is, where in a raw string the CR of each CR LF would
  # depend on how the compiler reads line ends; 24 bytes per source line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _escaped "${_hex}")
  string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 24 _piece)
  string(REGEX REPLACE "(${_piece})" "\\1\"\n        \"" _escaped "${_escaped}")
  string(APPEND MEROVAN_STATEMENT_ENTRIES
    "    {\"${_name}\",\n     std::string_view(\"${_escaped}\",\n                      ${_size})},\n")
endforeach()
file(CONFIGURE OUTPUT ${MEROVAN_STATEMENT_FILES_CPP} CONTENT [[
// Generated at configure time from tests/data/statements; do not edit.
#include <map>
#include <string>
#include <string_view>

namespace merovan::db::sqlite::test {

extern const std::map<std::string, std::string_view, std::less<>> kStatementFiles;
const std::map<std::string, std::string_view, std::less<>> kStatementFiles = {
@MEROVAN_STATEMENT_ENTRIES@};

}  // namespace merovan::db::sqlite::test
]] @ONLY)
