# Writes OUT, a C++ source holding the embedded-file table: ENTRIES holds
# NAME=PATH pairs separated by "|", kept in the given order.
# FUNCTION names the table's function (embedded_files when not given).
string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
if(NOT FUNCTION)
  set(FUNCTION embedded_files)
endif()
set(body "")
set(table "")
set(index 0)
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR length "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char file_${index}[] = {${bytes} 0};\n")
  string(APPEND table "        {\"${name}\", file_${index}, ${length}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Generated at build time; do not edit.\n"
  "#include \"window/embedded_files.h\"\n\nnamespace vantle {\nnamespace {\n${body}}  // namespace\n\n"
  "const std::vector<EmbeddedFile>& ${FUNCTION}() {\n    static const std::vector<EmbeddedFile> table = {\n"
  "${table}    };\n    return table;\n}\n\n}  // namespace vantle\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.new" "${OUT}")
file(REMOVE "${OUT}.new")
