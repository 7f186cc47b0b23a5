# The libraries of the Windows cross build. Debian ships MinGW builds of zlib only; the rest is
# header-only (Boost's Asio and Beast, RapidJSON) or compiled here (SQLite's amalgamation,
# GoogleTest's sources). scripts/install-windows-deps.sh puts everything in place.
set(MEROVAN_THIRD_PARTY_DIR "${CMAKE_SOURCE_DIR}/build/third_party"
    CACHE PATH "Where scripts/install-windows-deps.sh unpacks the SQLite amalgamation")

# Windows 10 and later; wide (UTF-16) Win32 calls only, so nothing goes through the ANSI code page.
add_compile_definitions(_WIN32_WINNT=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# MinGW's switch for the POSIX thread-safe time functions (localtime_r, gmtime_r) we use.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)

# Debian's MinGW zlib, the static library: nothing to ship beside the programs.
set(ZLIB_USE_STATIC_LIBS ON)

# The host's /usr/include holds glibc's headers too, so only the two header-only libraries are
# exposed, through a folder of links to them.
set(merovan_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${merovan_host_headers}")
foreach(dir boost rapidjson)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-windows-deps.sh")
  endif()
  file(CREATE_LINK "/usr/include/${dir}" "${merovan_host_headers}/${dir}" SYMBOLIC)
endforeach()
include_directories(SYSTEM "${merovan_host_headers}")

# Boost 1.74's Asio uses std::exchange without including <utility>, which MinGW's headers do
# not pull in on their own in C++20.
add_library(merovan_boost_headers INTERFACE)
target_compile_options(merovan_boost_headers INTERFACE "SHELL:-include utility")
target_link_libraries(merovan_boost_headers INTERFACE ws2_32 mswsock)
add_library(Boost::headers ALIAS merovan_boost_headers)
set(Boost_FOUND TRUE)

# SQLite from its amalgamation.
set(merovan_sqlite_dir "${MEROVAN_THIRD_PARTY_DIR}/sqlite")
if(NOT EXISTS "${merovan_sqlite_dir}/sqlite3.c")
  message(FATAL_ERROR "${merovan_sqlite_dir}/sqlite3.c is missing: run scripts/install-windows-deps.sh")
endif()
enable_language(C)
add_library(merovan_sqlite3 STATIC "${merovan_sqlite_dir}/sqlite3.c")
target_include_directories(merovan_sqlite3 SYSTEM PUBLIC "${merovan_sqlite_dir}")
target_compile_definitions(merovan_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
add_library(SQLite::SQLite3 ALIAS merovan_sqlite3)

# Our find modules for the targets above come before CMake's own.
list(PREPEND CMAKE_MODULE_PATH "${CMAKE_SOURCE_DIR}/cmake/windows")

if(MEROVAN_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # It defines the GTest:: targets the tests link.
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
