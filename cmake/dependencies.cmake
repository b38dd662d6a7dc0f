# Third-party libraries, as targets the subsystems link:
#   varnu::curl varnu::archive varnu::crypto varnu::ssl varnu::re2 varnu::utf8proc
#   varnu::edit varnu::tinfo (line editing, and the terminal type check before it)
#
# By default every one of them is linked statically, and so are libstdc++ and
# libgcc into the programs: each start of varnu then maps only the C library
# (the Debian builds of libcurl and libarchive alone drag about 35 shared
# libraries into every start, used or not). libcurl and libarchive come from
# tools/deps/static-deps.sh, which builds them from Debian's source packages
# with only what the program uses into a per-machine cache; the others are
# the static libraries of Debian's -dev packages. Static linking means a
# security update of any of them reaches the program at its next build:
# ./dev rebuilds the cache when a source package changes, and a relink
# follows any change of a library file.
#
# A packager who wants the system's shared libraries instead configures with
# -DVARNU_SYSTEM_LIBS=ON (today's dynamic linking, updated with the system).
option(VARNU_SYSTEM_LIBS
       "Link the system's shared libcurl, libarchive, OpenSSL, RE2 and utf8proc" OFF)
set(VARNU_DEPS_PREFIX "" CACHE PATH
    "Prefix of the static libcurl and libarchive (tools/deps/static-deps.sh); found when empty")

function(varnu_interface_target name)
  add_library(varnu_dep_${name} INTERFACE)
  add_library(varnu::${name} ALIAS varnu_dep_${name})
  target_link_libraries(varnu_dep_${name} INTERFACE ${ARGN})
endfunction()

# A static library file that must exist, as an imported target that carries
# the libraries it needs itself, so that they follow it on every link line.
function(varnu_static_library name file)
  cmake_parse_arguments(arg "" "" "HINTS;NEEDS" ${ARGN})
  if(arg_HINTS)
    find_library(VARNU_STATIC_${name} NAMES ${file} HINTS ${arg_HINTS} NO_DEFAULT_PATH
                 NO_CACHE REQUIRED)
  else()
    find_library(VARNU_STATIC_${name} NAMES ${file} NO_CACHE REQUIRED)
  endif()
  add_library(varnu_static_${name} STATIC IMPORTED)
  set_target_properties(varnu_static_${name} PROPERTIES
    IMPORTED_LOCATION "${VARNU_STATIC_${name}}"
    INTERFACE_LINK_LIBRARIES "${arg_NEEDS}")
endfunction()

# The prefix VAR of libraries a tools/deps script builds once per machine:
# kept while it holds versions.txt, else the script is run (it prints the
# prefix on its last line).
function(varnu_deps_prefix var script what hint)
  if(${var} AND EXISTS "${${var}}/versions.txt")
    return()
  endif()
  message(STATUS "${what}: tools/deps/${script}")
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/tools/deps/${script}"
                  OUTPUT_VARIABLE deps_out RESULT_VARIABLE deps_status)
  string(STRIP "${deps_out}" deps_out)
  string(REGEX REPLACE "^.*\n" "" deps_out "${deps_out}")
  if(NOT deps_status EQUAL 0 OR NOT EXISTS "${deps_out}/versions.txt")
    message(FATAL_ERROR "tools/deps/${script} failed${hint}")
  endif()
  set(${var} "${deps_out}" CACHE PATH "Prefix of ${what} (tools/deps/${script})" FORCE)
endfunction()

if(WIN32)
  include(cmake/windows_dependencies.cmake)
  return()
endif()

if(VARNU_SYSTEM_LIBS)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
  pkg_check_modules(LIBEDIT REQUIRED IMPORTED_TARGET libedit)
  pkg_check_modules(TINFO REQUIRED IMPORTED_TARGET tinfo)
  varnu_interface_target(curl CURL::libcurl)
  varnu_interface_target(archive PkgConfig::LIBARCHIVE)
  varnu_interface_target(crypto OpenSSL::Crypto)
  varnu_interface_target(ssl OpenSSL::SSL)
  varnu_interface_target(re2 PkgConfig::RE2)
  varnu_interface_target(utf8proc PkgConfig::UTF8PROC)
  varnu_interface_target(edit PkgConfig::LIBEDIT)
  varnu_interface_target(tinfo PkgConfig::TINFO)
  return()
endif()

varnu_deps_prefix(VARNU_DEPS_PREFIX static-deps.sh "Static libcurl and libarchive"
                  "; configure with -DVARNU_SYSTEM_LIBS=ON to link the system's libraries instead")
message(STATUS "Static libcurl and libarchive in ${VARNU_DEPS_PREFIX}")

# Looked up by file name rather than through FindOpenSSL and FindZLIB, whose
# cached answers would keep the shared libraries of an earlier configure.
varnu_static_library(crypto libcrypto.a NEEDS ${CMAKE_DL_LIBS} Threads::Threads)
varnu_static_library(ssl libssl.a NEEDS varnu_static_crypto)
varnu_static_library(z libz.a)
varnu_static_library(brotlicommon libbrotlicommon.a)
varnu_static_library(brotlidec libbrotlidec.a NEEDS varnu_static_brotlicommon)
varnu_static_library(zstd libzstd.a NEEDS Threads::Threads)
varnu_static_library(curl libcurl.a HINTS "${VARNU_DEPS_PREFIX}/lib"
                     NEEDS varnu_static_ssl varnu_static_z varnu_static_brotlidec
                           varnu_static_zstd Threads::Threads)
varnu_static_library(archive libarchive.a HINTS "${VARNU_DEPS_PREFIX}/lib"
                     NEEDS varnu_static_z)
varnu_static_library(re2 libre2.a NEEDS Threads::Threads)
varnu_static_library(utf8proc libutf8proc.a)
varnu_static_library(tinfo libtinfo.a)
varnu_static_library(md libmd.a)
varnu_static_library(bsd libbsd.a NEEDS varnu_static_md)
varnu_static_library(edit libedit.a NEEDS varnu_static_tinfo varnu_static_bsd)

varnu_interface_target(crypto varnu_static_crypto)
varnu_interface_target(ssl varnu_static_ssl)
varnu_interface_target(curl varnu_static_curl)
target_include_directories(varnu_dep_curl SYSTEM INTERFACE "${VARNU_DEPS_PREFIX}/include")
varnu_interface_target(archive varnu_static_archive)
target_include_directories(varnu_dep_archive SYSTEM INTERFACE "${VARNU_DEPS_PREFIX}/include")
varnu_interface_target(re2 varnu_static_re2)
varnu_interface_target(utf8proc varnu_static_utf8proc)
target_compile_definitions(varnu_dep_utf8proc INTERFACE UTF8PROC_STATIC)
varnu_interface_target(edit varnu_static_edit)
varnu_interface_target(tinfo varnu_static_tinfo)

# The programs a user starts (not under the sanitizers, whose runtimes expect
# the shared C++ runtime): the C++ runtime linked in too. They stay
# position-independent unless VARNU_PIE is turned off: varnu parses what a
# server, a model and a repository send it, and the executable's own
# address-space randomisation is worth its price. The price: the statically
# linked OpenSSL brings 330 KB of tables of pointers that a
# position-independent executable relocates at every start, about 110 pages
# copied before main (bench/README.md has the figures).
option(VARNU_PIE "Link varnu and the launcher as position-independent executables" ON)
if(NOT VARNU_SANITIZE AND NOT VARNU_TSAN AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(VARNU_PROGRAM_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  if(NOT VARNU_PIE)
    list(APPEND VARNU_PROGRAM_LINK_OPTIONS -no-pie)
  endif()
endif()
