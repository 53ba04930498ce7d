// Links the static mingw builds of libsodium, libzip and libcurl made by
// scripts/build-mingw-deps.sh and uses each once; run under Wine by check-mingw-deps.sh.
// Exits non-zero when a library fails or is not the build the Windows program needs.
#include <curl/curl.h>
#include <sodium.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool sodium_works() {
  if (sodium_init() < 0) return false;
  unsigned char key[crypto_generichash_KEYBYTES];
  randombytes_buf(key, sizeof key);  // Windows' random source, through the static library
  unsigned char hash[crypto_generichash_BYTES];
  const unsigned char text[] = "pelvar";
  // Passing sizeof text - 1 leaves out the terminating zero, so six bytes are hashed. The random
  // key is not passed in, so the digest printed is the same on every run.
  if (crypto_generichash(hash, sizeof hash, text, sizeof text - 1, nullptr, 0) != 0) return false;
  // Two hex digits per byte plus the terminator: a 32-byte hash needs 65 chars, of which the line
  // below prints the first 16.
  char hex[sizeof hash * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  std::printf("libsodium %s blake2b(pelvar)=%.16s...\n", sodium_version_string(), hex);
  return true;
}

// Writes a deflated entry into an archive in memory and reads it back, so zlib is in.
bool zip_works() {
  std::printf("libzip %s\n", zip_libzip_version());
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return false;
  // An opened archive takes over one reference to its source and drops it on close. This extra one
  // keeps the written bytes alive for the second open.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) return false;
  const std::string content(4096, 'p');
  // The last argument, 0, leaves the data owned by content, which must outlive zip_close, where
  // the entry is read and compressed.
  zip_source_t* entry = zip_source_buffer(archive, content.data(), content.size(), 0);
  zip_int64_t index = zip_file_add(archive, "a.txt", entry, ZIP_FL_OVERWRITE);
  if (index < 0 || zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 9) != 0) return false;
  if (zip_close(archive) != 0) return false;

  zip_source_keep(buffer);
  archive = zip_open_from_source(buffer, ZIP_RDONLY, &error);
  if (!archive) return false;
  zip_stat_t stat;
  std::string back(content.size(), '\0');
  zip_file_t* file = zip_fopen(archive, "a.txt", 0);
  // The order matters: stat is read only after zip_stat has filled it, and file only when it is
  // not null. The method is checked because a stored entry would read back just as well without
  // zlib.
  bool ok = file && zip_stat(archive, "a.txt", 0, &stat) == 0 && stat.comp_method == ZIP_CM_DEFLATE &&
            zip_fread(file, back.data(), back.size()) == static_cast<zip_int64_t>(back.size()) &&
            back == content;
  if (ok) std::printf("libzip deflate %zu -> %llu bytes\n", content.size(),
                      static_cast<unsigned long long>(stat.comp_size));
  if (file) zip_fclose(file);
  zip_discard(archive);
  zip_source_free(buffer);
  return ok;
}

bool curl_works() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string protocols;
  for (const char* const* p = info->protocols; *p; ++p) protocols += std::string(" ") + *p;
  std::printf("libcurl %s ssl=%s zlib=%s protocols:%s\n", info->version,
              info->ssl_version ? info->ssl_version : "none",
              info->libz_version ? info->libz_version : "none", protocols.c_str());
  CURL* easy = curl_easy_init();
  // A TLS library other than Schannel fails here even if it works. The null test must come before
  // strstr.
  bool ok = easy && info->ssl_version && std::strstr(info->ssl_version, "Schannel") &&
            info->libz_version && (info->features & CURL_VERSION_SSL);
  if (easy) curl_easy_cleanup(easy);
  curl_global_cleanup();
  return ok;
}

}  // namespace

int main() {
  // All three run before the results are combined, so one failure does not hide the others.
  const bool sodium = sodium_works();
  const bool zip = zip_works();
  const bool curl = curl_works();
  std::printf("sodium=%s zip=%s curl=%s\n", sodium ? "ok" : "FAILED", zip ? "ok" : "FAILED",
              curl ? "ok" : "FAILED");
  return sodium && zip && curl ? 0 : 1;
}
