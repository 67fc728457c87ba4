# Renames the OS file services in an archive of the host's services, Name to RealName, so that the
# fault seam (os_fault_seam.cpp) can take their names and call them beneath it (real_os_files.h).
#
#   cmake -DNM=nm -DOBJCOPY=objcopy -DARCHIVE=libx.a -DSERVICES=OpenExistingFile;... -P this
#
# A service is a function of namespace typestik, so its symbol begins _ZN8typestik, then the
# length and the name, then E and the parameters. The name at the end of a function's nested name
# is no substitution candidate of the mangling, so a longer name leaves the rest of the symbol
# valid. An archive renamed already has none of the names left, and stays as it is.
foreach(variable NM OBJCOPY ARCHIVE SERVICES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "rename_os_services.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${ARCHIVE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not list ${ARCHIVE}")
endif()
string(REGEX MATCHALL "_ZN8typestik[0-9]+[A-Za-z]+E[^ \n]*" symbols "${listing}")
list(REMOVE_DUPLICATES symbols)

set(renames "")
set(found "")
foreach(service IN LISTS SERVICES)
  string(LENGTH "${service}" length)
  math(EXPR realLength "${length} + 4")
  set(prefix "_ZN8typestik${length}${service}E")
  foreach(symbol IN LISTS symbols)
    string(FIND "${symbol}" "${prefix}" at)
    if(at EQUAL 0)
      string(LENGTH "${prefix}" prefixLength)
      string(SUBSTRING "${symbol}" ${prefixLength} -1 parameters)
      string(APPEND renames "${symbol} _ZN8typestik${realLength}Real${service}E${parameters}\n")
      list(APPEND found ${service})
    endif()
  endforeach()
endforeach()

if(renames STREQUAL "")
  return()  # renamed before
endif()
set(missing ${SERVICES})
list(REMOVE_ITEM missing ${found})
if(missing)
  message(FATAL_ERROR "${ARCHIVE} defines no service ${missing}")
endif()
get_filename_component(folder "${ARCHIVE}" DIRECTORY)
file(WRITE "${folder}/os_service_renames.txt" "${renames}")
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${folder}/os_service_renames.txt ${ARCHIVE}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJCOPY} could not rename the services in ${ARCHIVE}")
endif()
