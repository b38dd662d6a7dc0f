#!/usr/bin/env bash
# Cross-builds, with Debian's MinGW-w64 compilers, the static Windows x64
# libraries varnu.exe links, from Debian's source packages, once per machine,
# and prints their installation prefix (the last line of standard output).
#
#   tools/deps/windows-deps.sh           # build if needed, print the prefix
#
# Debian ships no MinGW builds of them. Built from the same sources as the
# Linux packages, with Debian's patches: zlib, zstd, brotli, OpenSSL's libcrypto (the
# release signatures are checked with the same library on every system),
# libcurl with Schannel (TLS through Windows, which trusts the Windows
# certificate store as Windows users expect), libarchive, RE2, utf8proc, and
# GoogleTest for the tests. Header-only libraries (nlohmann-json,
# cpp-httplib) come from the Linux packages.
#
# The prefix is $VARNU_DEPS_CACHE/windows-<key> (default under
# /var/cache/varnu-deps, or ~/.cache/varnu-deps where that cannot be
# written). The key digests the source package versions, this script,
# debian-sources.sh, the toolchain file and the compiler, so a security update in Debian makes the
# next run build again, and everything else reuses what was built.
set -euo pipefail

script=$(readlink -f "$0")
root=$(cd "$(dirname "$script")/../.." && pwd)
toolchain_file=$root/cmake/mingw-w64-x86_64.cmake
log() { printf 'windows-deps: %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

triple=x86_64-w64-mingw32
command -v "$triple-gcc-posix" >/dev/null || die "the MinGW-w64 compiler $triple-gcc-posix is missing"

. "$(dirname "$script")/debian-sources.sh"

packages=(zlib libzstd brotli openssl curl libarchive re2 utf8proc googletest)
toolchain=$( { sha256sum <"$script"; echo "$sources_digest"; sha256sum <"$toolchain_file";
               "$triple-gcc-posix" -dumpfullversion -dumpmachine; } | tr '\n' ' ')
listed=$(source_versions "$toolchain" "${packages[@]}") ||
  die "could not read the source package versions"
mapfile -t versions <<<"$listed"
declare -A version
listing=""
for i in "${!packages[@]}"; do
  version[${packages[$i]}]=${versions[$i]}
  listing+="${packages[$i]} ${versions[$i]}"$'\n'
done
key=$(printf '%s%s\n' "$listing" "$toolchain" | sha256sum | cut -c1-16)
prefix=$cache/windows-$key
if [ -f "$prefix/versions.txt" ]; then
  printf '%s\n' "$prefix"
  exit 0
fi

# ---------------------------------------------------------------------------
log "cross-building ${packages[*]} for Windows x64 (once per machine)"
start_build windows-build.log
out=$work/prefix
mkdir -p "$out/lib" "$out/include"

cflags="-O2 -g0 -fstack-protector-strong -D_FORTIFY_SOURCE=2"
common=(-G Ninja "-DCMAKE_TOOLCHAIN_FILE=$toolchain_file" "-DVARNU_WINDOWS_PREFIX=$out"
        -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS=$cflags" "-DCMAKE_CXX_FLAGS=$cflags"
        -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "-DCMAKE_INSTALL_PREFIX=$out"
        -DCMAKE_INSTALL_LIBDIR=lib "-DCMAKE_PREFIX_PATH=$out")

cmake_build() {  # cmake_build NAME SOURCE-SUBDIR CMAKE-OPTIONS...: built and installed
  local name=$1 sub=$2; shift 2
  run "configuring $name" cmake -S "$work/$name/$sub" -B "$work/$name-build" "${common[@]}" "$@"
  run "building $name" cmake --build "$work/$name-build" -- -j"$jobs"
  run "installing $name" cmake --install "$work/$name-build"
}

for p in "${packages[@]}"; do fetch "$p" "${version[$p]}"; done

# zlib: the static library alone (its CMake build also makes a DLL).
run "configuring zlib" cmake -S "$work/zlib" -B "$work/zlib-build" "${common[@]}"
run "building zlib" cmake --build "$work/zlib-build" --target zlibstatic -- -j"$jobs"
cp "$work/zlib-build/libzlibstatic.a" "$out/lib/libz.a"
cp "$work/zlib/zlib.h" "$work/zlib-build/zconf.h" "$out/include/"

cmake_build libzstd build/cmake -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
  -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_LEGACY_SUPPORT=OFF \
  -DZSTD_MULTITHREAD_SUPPORT=OFF

# brotli: its decoder for libcurl. Its build makes DLLs and "-static"
# libraries side by side; the static ones are installed under the plain
# names, so nothing can pick the DLLs' import libraries.
run "configuring brotli" cmake -S "$work/brotli" -B "$work/brotli-build" "${common[@]}" \
  -DBROTLI_DISABLE_TESTS=ON
run "building brotli" cmake --build "$work/brotli-build" \
  --target brotlicommon-static brotlidec-static -- -j"$jobs"
cp "$work/brotli-build/libbrotlicommon-static.a" "$out/lib/libbrotlicommon.a"
cp "$work/brotli-build/libbrotlidec-static.a" "$out/lib/libbrotlidec.a"
cp -r "$work/brotli/c/include/brotli" "$out/include/"

# OpenSSL: libcrypto only (TLS is Schannel's), no engines, modules or apps.
(cd "$work/openssl" &&
 run "configuring openssl" ./Configure mingw64 no-shared no-module no-engine no-tests \
   no-ui-console no-dso --prefix="$out" --libdir=lib \
   CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" RC="$triple-windres" \
   CFLAGS="$cflags" &&
 run "building openssl" make -j"$jobs" build_generated libcrypto.a)
cp "$work/openssl/libcrypto.a" "$out/lib/"
cp -r "$work/openssl/include/openssl" "$out/include/"

# libcurl: HTTP and HTTPS through Schannel, proxies, gzip/deflate, brotli
# and zstd decoding; no HTTP/2, IDN, SSH, LDAP, RTMP or Kerberos.
cmake_build curl . -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DCURL_USE_SCHANNEL=ON \
  -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON -DCURL_ZSTD=ON -DCURL_BROTLI=ON \
  -DUSE_NGHTTP2=OFF -DUSE_NGHTTP3=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_LIBIDN2=OFF \
  -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DCURL_USE_GSSAPI=OFF -DUSE_LIBRTMP=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_MQTT=ON -DENABLE_UNICODE=ON \
  "-DZLIB_LIBRARY=$out/lib/libz.a" "-DZLIB_INCLUDE_DIR=$out/include" \
  "-DBROTLIDEC_LIBRARY=$out/lib/libbrotlidec.a" \
  "-DBROTLICOMMON_LIBRARY=$out/lib/libbrotlicommon.a" "-DBROTLI_INCLUDE_DIR=$out/include"

# libarchive: tar and zip with gzip/deflate through zlib.
cmake_build libarchive . -DENABLE_ZLIB=ON -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF \
  -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
  -DENABLE_PCREPOSIX=OFF -DENABLE_LibGCC=OFF -DENABLE_CNG=OFF -DENABLE_XATTR=OFF \
  -DENABLE_ACL=OFF -DENABLE_ICONV=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
  -DENABLE_TEST=OFF -DENABLE_INSTALL=ON \
  "-DZLIB_LIBRARY=$out/lib/libz.a" "-DZLIB_INCLUDE_DIR=$out/include"

# Debian's sources of RE2 leave out its generated tables; they are made as
# Debian's own build makes them, from the unicode-data package.
(cd "$work/re2" &&
 run "generating RE2's tables" sh -c 'perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
   python3 re2/make_unicode_groups.py >re2/unicode_groups.cc &&
   python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc')
cmake_build re2 . -DRE2_BUILD_TESTING=OFF
cmake_build utf8proc . -DUTF8PROC_INSTALL=ON
cmake_build googletest . -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF

printf '%s' "$listing" >"$out/versions.txt"
finish_build "$out" "$prefix"
