#!/usr/bin/env bash
# Builds libcurl and libarchive from Debian's source packages as static
# libraries with only what varnu uses, once per machine, and prints the
# installation prefix (the last line of standard output).
#
#   tools/deps/static-deps.sh            # build if needed, print the prefix
#
# Why: the Debian builds of both libraries drag about 35 shared libraries
# (Kerberos, LDAP, RTMP, SSH, GnuTLS, libxml2, ICU...) into every start of the
# program. Built from the same Debian sources, with Debian's patches, they
# need only OpenSSL, zlib, brotli and zstd.
#
# The prefix is $VARNU_DEPS_CACHE/<key> (default /var/cache/varnu-deps, or
# ~/.cache/varnu-deps where that cannot be written). The key digests the two
# source package versions, this script, debian-sources.sh and the C compiler,
# so a security update of either package in Debian makes the next run build
# again, and everything else reuses what was built.
#
# The sources come through a private APT (debian-sources.sh).
set -euo pipefail

script=$(readlink -f "$0")
log() { printf 'static-deps: %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

. "$(dirname "$script")/debian-sources.sh"
cc=${CC:-cc}
toolchain=$( { sha256sum <"$script"; echo "$sources_digest";
               "$cc" -dumpfullversion -dumpmachine; } | tr '\n' ' ')
versions=$(source_versions "$toolchain" curl libarchive) ||
  die "could not read the source package versions"
{ read -r curl_version; read -r archive_version; } <<<"$versions"
key=$(printf 'curl %s\nlibarchive %s\n%s\n' "$curl_version" "$archive_version" "$toolchain" |
      sha256sum | cut -c1-16)
prefix=$cache/$key
if [ -f "$prefix/versions.txt" ]; then
  printf '%s\n' "$prefix"
  exit 0
fi

# ---------------------------------------------------------------------------
log "building curl $curl_version and libarchive $archive_version (once per machine)"
start_build build.log

# Debian's hardening flags, as its own builds use them.
cflags="-O2 -g0 -fstack-protector-strong -D_FORTIFY_SOURCE=2 -fPIC"
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS=$cflags"
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF
        -DBUILD_TESTING=OFF "-DCMAKE_INSTALL_PREFIX=$work/prefix"
        -DCMAKE_INSTALL_LIBDIR=lib)

build() {  # build NAME TARGET CMAKE-OPTIONS...
  local name=$1 target=$2; shift 2
  run "configuring $name" cmake -S "$work/$name" -B "$work/$name-build" "${common[@]}" "$@"
  run "building $name" cmake --build "$work/$name-build" --target "$target" -- -j"$jobs"
}

# libcurl: HTTP and HTTPS through OpenSSL, proxies (HTTP, HTTPS, SOCKS),
# gzip/deflate, brotli and zstd decoding, the threaded resolver, and the
# trust store where Debian's own libcurl finds it. No HTTP/2, IDN, PSL,
# SSH, LDAP, RTMP or Kerberos.
fetch curl "$curl_version"
build curl libcurl \
  -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DCURL_USE_OPENSSL=ON \
  -DCURL_ZLIB=ON -DCURL_BROTLI=ON -DCURL_ZSTD=ON -DENABLE_THREADED_RESOLVER=ON \
  -DUSE_NGHTTP2=OFF -DUSE_NGHTTP3=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF \
  -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DCURL_USE_GSSAPI=OFF -DUSE_LIBRTMP=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=/etc/ssl/certs \
  -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_MQTT=ON

# libarchive: tar and zip with gzip/deflate through zlib; no other filter,
# no crypto, XML, ACL or extended-attribute support, no character sets.
fetch libarchive "$archive_version"
build libarchive archive_static \
  -DENABLE_ZLIB=ON -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
  -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF \
  -DENABLE_LibGCC=OFF -DENABLE_CNG=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF \
  -DENABLE_ICONV=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF

# Installed by hand: only the libraries and their public headers.
mkdir -p "$work/prefix/lib" "$work/prefix/include/curl"
cp "$work/curl-build/lib/libcurl.a" "$work/prefix/lib/"
cp "$work/curl/include/curl/"*.h "$work/prefix/include/curl/"
cp "$work/libarchive-build/libarchive/libarchive.a" "$work/prefix/lib/"
cp "$work/libarchive/libarchive/archive.h" "$work/libarchive/libarchive/archive_entry.h" \
   "$work/prefix/include/"
printf 'curl %s\nlibarchive %s\n' "$curl_version" "$archive_version" >"$work/prefix/versions.txt"

finish_build "$work/prefix" "$prefix"
