# Fails when the program holds a symbol of what only the test build may have: the fault seam of
# the OS file services (os_fault_seam.cpp), the renamed host services beneath it, the text
# store's memory limit, or the choice of file layers.
#
#   cmake -DNM=nm -DPROGRAM=typestik -DSERVICES=OpenExistingFile;... -P check_no_test_seam.cmake
execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed
                ERROR_VARIABLE complaint)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${PROGRAM}: ${complaint}")
endif()
# Seen in the program when the seam was part of it: its lock, its counting, its faults.
set(seamSymbols faultsLock CountUse CountUseHeld ReadFault WriteFault ApplyReadFault
    PlanOsFailure PlanShortWrite PlanReadFailureAt PlanDiskFullAt ClearOsFaults OsCallCount
    LastReadRoom SetTextStoreMemoryLimit SetFileLayerMode)
set(found "")
foreach(name IN LISTS seamSymbols)
  if(symbols MATCHES "typestik::[^\n]*[:]${name}[^A-Za-z0-9_]")
    list(APPEND found ${name})
  endif()
endforeach()
foreach(service IN LISTS SERVICES)
  if(symbols MATCHES "typestik::Real${service}[(]")
    list(APPEND found Real${service})
  endif()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "${PROGRAM} holds symbols of the test build: ${found}")
endif()
string(LENGTH "${symbols}" size)
if(size EQUAL 0)
  message(FATAL_ERROR "${NM} lists no symbols in ${PROGRAM}: nothing to check")
endif()
message(STATUS "${PROGRAM}: no symbol of the test build")
