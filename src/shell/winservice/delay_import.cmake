# Delay-load import libraries for merovan-server.exe. bcrypt.dll and mswsock.dll are not
# KnownDLLs: imported the usual way, the loader would look for them in the executable's folder
# first, before main runs. Delay-loaded, each is loaded at its first use, after the program
# has limited the DLL search to the system folder (restrict_dll_search). The .def files are
# made from the toolchain's own import libraries, so every export is covered.
function(merovan_delay_load target)
  foreach(dll IN LISTS ARGN)
    find_library(MEROVAN_IMPORT_LIB_${dll} NAMES ${dll} REQUIRED)
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${MEROVAN_IMPORT_LIB_${dll}}
                    OUTPUT_VARIABLE symbols ERROR_QUIET)
    string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE "^__imp_" "  ")
    list(REMOVE_DUPLICATES imports)
    list(JOIN imports "\n" exports)
    set(def "${CMAKE_CURRENT_BINARY_DIR}/${dll}.def")
    file(WRITE "${def}" "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
    set(delay_lib "${CMAKE_CURRENT_BINARY_DIR}/lib${dll}_delay.a")
    add_custom_command(OUTPUT "${delay_lib}"
      COMMAND ${CMAKE_DLLTOOL} --input-def "${def}" --dllname ${dll}.dll
              --output-delaylib "${delay_lib}"
      DEPENDS "${def}" VERBATIM)
    add_custom_target(merovan_${dll}_delay DEPENDS "${delay_lib}")
    add_dependencies(${target} merovan_${dll}_delay)
    # Whole, ahead of the ordinary import library: it defines every import first, whichever
    # library further down the link line uses it.
    target_link_libraries(${target} PRIVATE -Wl,--whole-archive "${delay_lib}"
                                            -Wl,--no-whole-archive)
  endforeach()
endfunction()
