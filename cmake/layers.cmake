# The program's layers and the links allowed between them, checked once everything is
# configured: a library that links one its layer may not reach stops the configuration, so a
# wrong-way dependency never gets as far as a build.
#
# One row a layer: its name | our targets in it | the layers it links directly. A layer reaches
# what those reach in turn; nothing else of ours. Siblings (queries and pos, the two database
# providers) do not reach each other. A new library of ours needs a row before it builds.
set(merovan_layer_table
  "base             | merovan_base                                    | "
  "json             | merovan_json                                    | "
  "crypto           | merovan_crypto                                  | base"
  "db_types         | merovan_db_types                                | base"
  "db_sqlite        | merovan_db_sqlite                               | db_types"
  "db_oracle        | merovan_db_oracle                               | db_types crypto"
  "db               | merovan_db                                      | db_sqlite db_oracle"
  "service          | merovan_service                                 | db"
  "api_response     | merovan_api_response                            | service json"
  "queries          | merovan_queries                                 | api_response"
  "pos              | merovan_pos                                     | api_response crypto"
  "api_http         | merovan_api_http                                | queries pos"
  "shell_autostart  | merovan_shell_autostart                         | base"
  "shell_startup    | merovan_shell_startup                           | api_http"
  "shell            | merovan_shell_window merovan_shell_winservice   | shell_startup shell_autostart"
  "program          | merovan-server merovan-server-headless          | shell"
  "erp_demo         | merovan_erp_demo                                | base"
  "erp_tool         | merovan-erp-demo                                | erp_demo"
  # The SQLite adapter's own folder, for its tests: no layer reaches it.
  "sqlite_internals | merovan_db_sqlite_internals                     | db_sqlite"
)

# Ours by name, outside the layers, and linked by anything: the warning flags, and the
# third-party code the Windows build compiles itself (cmake/windows-deps.cmake).
set(merovan_layer_free merovan_warnings merovan_boost_headers merovan_sqlite3)

# Every target of `dir` and the folders below it, except the tests' and the benchmarks',
# which may link anything.
function(_merovan_collect_targets dir out)
  set(found "")
  string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/tests/" in_tests)
  string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/bench/" in_bench)
  if(NOT in_tests EQUAL 0 AND NOT in_bench EQUAL 0)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND found ${targets})
  endif()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _merovan_collect_targets("${sub}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(merovan_check_layers)
  # Parse the table: layer of each target, direct edges of each layer.
  set(layers "")
  foreach(row IN LISTS merovan_layer_table)
    string(REPLACE "|" ";" cells "${row}")
    list(GET cells 0 layer)
    list(GET cells 1 members)
    list(GET cells 2 edges)
    string(STRIP "${layer}" layer)
    separate_arguments(members UNIX_COMMAND "${members}")
    separate_arguments(edges UNIX_COMMAND "${edges}")
    list(APPEND layers ${layer})
    set(edges_${layer} ${edges})
    foreach(member IN LISTS members)
      set(layer_of_${member} ${layer})
    endforeach()
  endforeach()
  foreach(layer IN LISTS layers)
    foreach(edge IN LISTS edges_${layer})
      if(NOT edge IN_LIST layers)
        message(FATAL_ERROR "cmake/layers.cmake: layer ${layer} names an unknown layer ${edge}")
      endif()
    endforeach()
  endforeach()

  # What each layer reaches: its edges and, through them, theirs.
  foreach(layer IN LISTS layers)
    set(reached "")
    set(pending ${edges_${layer}})
    while(pending)
      list(POP_FRONT pending next)
      if(NOT next IN_LIST reached)
        list(APPEND reached ${next})
        list(APPEND pending ${edges_${next}})
      endif()
    endwhile()
    set(reaches_${layer} ${reached})
  endforeach()

  _merovan_collect_targets("${PROJECT_SOURCE_DIR}" targets)
  set(wrong "")
  foreach(target IN LISTS targets)
    if(NOT target MATCHES "^merovan[-_]" OR target IN_LIST merovan_layer_free)
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    if(NOT DEFINED layer_of_${target})
      list(APPEND wrong "${target} is in no layer: give it a row in cmake/layers.cmake")
      continue()
    endif()
    set(layer ${layer_of_${target}})
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    # Generator expressions ($<LINK_ONLY:...>) wrap names; the names are all that counts.
    string(REGEX MATCHALL "merovan[-_][A-Za-z0-9_-]+" linked "${links};${interface_links}")
    list(REMOVE_DUPLICATES linked)
    foreach(dependency IN LISTS linked)
      if(dependency IN_LIST merovan_layer_free)
        continue()
      endif()
      set(dependency_layer "${layer_of_${dependency}}")
      if(dependency_layer STREQUAL "" OR NOT dependency_layer IN_LIST reaches_${layer})
        if(dependency_layer STREQUAL "")
          set(dependency_layer "no layer")
        endif()
        list(APPEND wrong
             "${target} (${layer}) links ${dependency} (${dependency_layer}), which ${layer} may not reach")
      endif()
    endforeach()
  endforeach()
  if(wrong)
    list(JOIN wrong "\n  " lines)
    message(FATAL_ERROR "Wrong-way links between the program's layers:\n  ${lines}\n"
                        "The allowed edges are in cmake/layers.cmake.")
  endif()
endfunction()
