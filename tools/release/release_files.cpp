/*
 * Makes the pieces of a release in memory: Ed25519 keys, the signed metadata and the archives. The
 * text from manifestJson is meant to go to signEnvelope, which signs those exact bytes and wraps
 * them together with the signature. Packing looks up the names of the two programs by the
 * archive's name and hands them to the general archive builder. Results come back as strings, or
 * as errors, for the caller to save.
 */
#include "release_files.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "base/base64.h"
#include "base/json.h"
#include "release/products.h"

namespace varnu::tools {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO reads the caller's bytes in place. The type check matters because PEM can hold other
// kinds of private key, while the buffers used with this key are sized for Ed25519: 32 bytes of
// public key and 64 of signature.
base::Result<Key> readPrivateKey(std::string_view pem) {
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  Key key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr,
          EVP_PKEY_free);
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    return base::fail("not an Ed25519 private key in PEM form");
  }
  return key;
}

base::Result<std::string> rawPublicKey(EVP_PKEY* key) {
  unsigned char raw[32];
  // Going in, this is the buffer's capacity; coming back, it is the number of bytes written.
  size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw) {
    return base::fail("could not read the public key");
  }
  return base::base64Encode(std::string_view(reinterpret_cast<const char*>(raw), length));
}

}  // namespace

base::Result<SigningKey> generateSigningKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) return base::fail("could not generate an Ed25519 key");
  Bio out(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher or passphrase is given, so the PEM is unencrypted and whoever stores it has to
  // restrict access, as the keygen command does with mode 0600.
  if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                       nullptr) != 1) {
    return base::fail("could not write the private key");
  }
  char* data = nullptr;
  // The data belongs to the BIO and has no terminating zero, so it is copied by length before the
  // BIO is freed.
  long length = BIO_get_mem_data(out.get(), &data);
  return SigningKey{std::string(data, static_cast<size_t>(length)),
                    VARNU_TRY(rawPublicKey(key.get()))};
}

base::Result<std::string> publicKeyOf(std::string_view privatePem) {
  Key key = VARNU_TRY(readPrivateKey(privatePem));
  return rawPublicKey(key.get());
}

std::string manifestJson(std::string_view version,
                         const std::map<std::string, std::string>& sha256) {
  base::JsonWriter w;
  w.beginObject();
  w.key("version");
  w.string(version);
  w.key("sha256");
  w.beginObject();
  // The map iterates in name order, so the order of insertion does not change the text.
  for (const auto& [name, digest] : sha256) {
    w.key(name);
    w.string(digest);
  }
  w.endObject();
  w.endObject();
  return w.take();
}

base::Result<std::string> signEnvelope(std::string_view privatePem, std::string_view payload) {
  Key key = VARNU_TRY(readPrivateKey(privatePem));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  size_t length = sizeof signature;
  // No digest is named because Ed25519 does its own hashing, and the message goes in whole through
  // the one-shot EVP_DigestSign.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(payload.data()),
                     payload.size()) != 1) {
    return base::fail("could not sign the release metadata");
  }
  base::JsonWriter w;
  w.beginObject();
  w.key("payload");
  // Base64 carries the payload byte for byte, so a verifier can check the signature without
  // rebuilding the JSON.
  w.string(base::base64Encode(payload));
  w.key("signature");
  w.string(base::base64Encode(std::string_view(reinterpret_cast<char*>(signature), length)));
  w.endObject();
  return w.take();
}

base::Result<std::string> buildArchive(std::string_view archiveName,
                                       const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                                   archive_write_free);
  if (!a) return base::fail("could not create an archive");
  // The match is case-sensitive, so a name ending in ".ZIP" would give a compressed tar. Format
  // and filter have to be set before the archive is opened.
  if (archiveName.ends_with(".zip")) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_set_format_ustar(a.get());
    archive_write_add_filter_gzip(a.get());
  }
  // Growing memory output: libarchive writes through this callback.
  std::string out;
  // The lambda captures nothing, so that it converts to a C function pointer; the output string
  // arrives through data instead. Returning n reports the whole block as taken.
  auto write = [](struct archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a.get(), &out, nullptr, write, nullptr) != ARCHIVE_OK) {
    return base::fail(std::string("open archive: ") + archive_error_string(a.get()));
  }
  for (const ArchiveEntry& e : entries) {
    std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> entry(
        archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    archive_entry_set_mtime(entry.get(), 0, 0);
    switch (e.type) {
      case ArchiveEntry::kFile:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The header records the size, so it has to be set before the header and content are
        // written.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.bytes.size()));
        break;
      case ArchiveEntry::kFolder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case ArchiveEntry::kSymlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.bytes.c_str());
        break;
    }
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
      return base::fail(std::string("write archive entry: ") + archive_error_string(a.get()));
    }
    // Folders and links consist of a header alone; a link's target has already gone into it.
    if (e.type == ArchiveEntry::kFile && !e.bytes.empty() &&
        archive_write_data(a.get(), e.bytes.data(), e.bytes.size()) < 0) {
      return base::fail(std::string("write archive data: ") + archive_error_string(a.get()));
    }
  }
  // Closing writes the end of the archive and flushes the compressor, so the output is complete
  // only once this succeeds.
  if (archive_write_close(a.get()) != ARCHIVE_OK) {
    return base::fail(std::string("close archive: ") + archive_error_string(a.get()));
  }
  return out;
}

base::Result<std::string> packInstallArchive(std::string_view archiveName, std::string application,
                                             std::string launcher) {
  // A name the lookup refuses ends here, before an archive is built. Both entries keep the
  // ArchiveEntry defaults, a regular file with mode 0755, which marks the programs executable.
  release::ProductSpec spec = VARNU_TRY(release::archiveInstallSpec(archiveName));
  return buildArchive(archiveName, {{spec.application, std::move(application)},
                                    {spec.launcher, std::move(launcher)}});
}

}  // namespace varnu::tools
