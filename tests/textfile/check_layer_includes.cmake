# Fails when a header or source includes across the fast layer's fence:
# - the fast layer (src/textfile/fast) includes nothing of the project but its own headers, the OS
#   file services (textfile/os_files.h), the catalog's bytes (textfile/catalog_bytes.h) and the
#   host's search, copy and buffer sizes (host_files.h, in the host's folder);
# - the file layer's public headers include nothing of the fast layer;
# - the program's flow includes neither the fast layer nor the text store's queries.
#
#   cmake -DSOURCE=<the project's folder> -P check_layer_includes.cmake
set(broken "")

# The project's includes of FILE, one list entry each.
function(project_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    list(APPEND found ${included})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE fastFiles ${SOURCE}/src/textfile/fast/*.h ${SOURCE}/src/textfile/fast/*.cpp)
if(NOT fastFiles)
  message(FATAL_ERROR "no file of the fast layer under ${SOURCE}/src/textfile/fast")
endif()
foreach(file IN LISTS fastFiles)
  project_includes(${file} included)
  foreach(name IN LISTS included)
    if(NOT name MATCHES "^textfile/fast/" AND NOT name STREQUAL "textfile/os_files.h" AND
       NOT name STREQUAL "textfile/catalog_bytes.h" AND NOT name STREQUAL "host_files.h")
      list(APPEND broken "${file} includes ${name}")
    endif()
  endforeach()
endforeach()

foreach(header file_table.h line_io.h record_move.h os_files.h catalog_bytes.h)
  project_includes(${SOURCE}/src/textfile/${header} included)
  foreach(name IN LISTS included)
    if(name MATCHES "^textfile/fast/")
      list(APPEND broken "the public header textfile/${header} includes ${name}")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE flowFiles ${SOURCE}/src/flow/*.h ${SOURCE}/src/flow/*.cpp)
foreach(file IN LISTS flowFiles)
  project_includes(${file} included)
  foreach(name IN LISTS included)
    if(name MATCHES "^textfile/fast/" OR name STREQUAL "core/text_store_queries.h")
      list(APPEND broken "${file} includes ${name}")
    endif()
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n  " lines)
  message(FATAL_ERROR "includes across the fast layer's fence:\n  ${lines}")
endif()
list(LENGTH fastFiles count)
message(STATUS "the fast layer's ${count} files, the public headers and the flow keep to the fence")
