# SPDX-License-Identifier: MIT
# Fails unless the shared library defines exactly the three API symbols in its
# dynamic symbol table.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX MATCH "[^ ]+$" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected HevcParserClose HevcParserGetReason HevcParserOneFrame HevcParserOpen
  HevcParserSetMessageSink)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols are '${names}', expected '${expected}'")
endif()
message(STATUS "exports: ${names}")
