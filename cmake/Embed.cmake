# embed_files(<target> NAMESPACE <ns> FILES <symbol>=<file> ...)
#
# Turns files into constant byte arrays at build time. For each entry a
# `std::string_view <ns>::<symbol>()` is declared in <target>'s generated
# header "<target>_embedded.hpp". The files are read again whenever they
# change.
set(_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake")

function(embed_files target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded/${target}")
  set(header "${out_dir}/${target}_embedded.hpp")
  set(decls "")
  set(sources "")
  foreach(entry IN LISTS ARG_FILES)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 symbol)
    list(GET parts 1 file)
    if(NOT IS_ABSOLUTE "${file}")
      if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
        set(file "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
      else()
        set(file "${CMAKE_CURRENT_BINARY_DIR}/${file}")
      endif()
    endif()
    set(cpp "${out_dir}/${symbol}.cpp")
    add_custom_command(
      OUTPUT "${cpp}"
      COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${cpp} -DNS=${ARG_NAMESPACE} -DSYMBOL=${symbol}
              -P "${_EMBED_SCRIPT}"
      DEPENDS "${file}" "${_EMBED_SCRIPT}"
      COMMENT "Embedding ${file}"
      VERBATIM)
    list(APPEND sources "${cpp}")
    string(APPEND decls "std::string_view ${symbol}();\n")
  endforeach()
  file(MAKE_DIRECTORY "${out_dir}")
  file(CONFIGURE OUTPUT "${header}" CONTENT
"// Generated: files embedded at build time.
#pragma once
#include <string_view>
namespace ${ARG_NAMESPACE} {
${decls}}
")
  target_sources(${target} PRIVATE ${sources})
  target_include_directories(${target} PRIVATE "${out_dir}")
endfunction()
