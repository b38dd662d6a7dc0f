# The Windows x64 build's libraries: cross-built from Debian's source
# packages by tools/deps/windows-deps.sh into a per-machine prefix, linked
# statically, as are the C++ runtime and the thread library: varnu.exe and
# varnu-launcher.exe import only Windows' own DLLs.
set(VARNU_WINDOWS_PREFIX "" CACHE PATH
    "Prefix of the cross-built Windows libraries (tools/deps/windows-deps.sh); found when empty")
varnu_deps_prefix(VARNU_WINDOWS_PREFIX windows-deps.sh "Windows libraries" "")
message(STATUS "Windows libraries in ${VARNU_WINDOWS_PREFIX}")
list(APPEND CMAKE_FIND_ROOT_PATH "${VARNU_WINDOWS_PREFIX}")
set(windows_lib "${VARNU_WINDOWS_PREFIX}/lib")

# windows-deps.sh builds the libraries hardened (stack protector, fortified
# string calls): MinGW's libssp holds what those call.
varnu_static_library(crypto libcrypto.a HINTS "${windows_lib}" NEEDS ws2_32 crypt32 bcrypt ssp)
varnu_static_library(z libz.a HINTS "${windows_lib}" NEEDS ssp)
varnu_static_library(zstd libzstd.a HINTS "${windows_lib}" NEEDS ssp)
varnu_static_library(brotlicommon libbrotlicommon.a HINTS "${windows_lib}" NEEDS ssp)
varnu_static_library(brotlidec libbrotlidec.a HINTS "${windows_lib}"
                     NEEDS varnu_static_brotlicommon ssp)
varnu_static_library(curl libcurl.a HINTS "${windows_lib}"
                     NEEDS varnu_static_z varnu_static_brotlidec varnu_static_zstd ws2_32 crypt32 bcrypt secur32 advapi32 ssp)
varnu_static_library(archive libarchive_static.a HINTS "${windows_lib}" NEEDS varnu_static_z ssp)
varnu_static_library(re2 libre2.a HINTS "${windows_lib}" NEEDS Threads::Threads ssp)
varnu_static_library(utf8proc libutf8proc.a HINTS "${windows_lib}" NEEDS ssp)

varnu_interface_target(crypto varnu_static_crypto)
varnu_interface_target(curl varnu_static_curl)
target_compile_definitions(varnu_dep_curl INTERFACE CURL_STATICLIB)
varnu_interface_target(archive varnu_static_archive)
target_compile_definitions(varnu_dep_archive INTERFACE LIBARCHIVE_STATIC)
varnu_interface_target(re2 varnu_static_re2)
varnu_interface_target(utf8proc varnu_static_utf8proc)
target_compile_definitions(varnu_dep_utf8proc INTERFACE UTF8PROC_STATIC)
foreach(dep crypto curl archive re2 utf8proc)
  target_include_directories(varnu_dep_${dep} SYSTEM INTERFACE "${VARNU_WINDOWS_PREFIX}/include")
endforeach()

# Header-only libraries from the build machine's packages, through a folder
# that holds them alone: the rest of its /usr/include is Linux's.
set(linux_headers "${CMAKE_BINARY_DIR}/header-only")
file(MAKE_DIRECTORY "${linux_headers}")
foreach(entry nlohmann httplib.h)
  if(NOT EXISTS "${linux_headers}/${entry}")
    file(CREATE_LINK "/usr/include/${entry}" "${linux_headers}/${entry}" SYMBOLIC)
  endif()
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${linux_headers}")

set(VARNU_PROGRAM_LINK_OPTIONS -static)
