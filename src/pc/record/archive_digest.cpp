/*
 * Gathers archive bytes in a 64-byte buffer and hands each full buffer to one SHA-256 context that
 * lives as long as the process. The build picks OpenSSL, nettle or a stub behind the same Update
 * and Final pair, so the public functions need not know which is there. Reading the digest flushes
 * the buffer and finishes a copy of the context, which leaves the running one open for more bytes.
 */
#include "pc/record/archive_digest.h"

#include <array>
#include <cstddef>

#if KAVENDO_SHA256_OPENSSL
#include <openssl/evp.h>
#elif KAVENDO_SHA256_NETTLE
#include <nettle/sha2.h>
#endif

namespace pc {

namespace {

constexpr std::size_t kDigestSize = 32;
using Digest = std::array<std::uint8_t, kDigestSize>;

// A byte at a time into a library call costs more than the hash itself.
std::array<std::uint8_t, 64> block;
std::size_t in_block = 0;

#if KAVENDO_SHA256_OPENSSL
EVP_MD_CTX* Context() {
  static EVP_MD_CTX* context = [] {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    // A context that cannot be set up stays null for good: Update then drops its bytes and Final
    // fails, so the digest reads as "".
    if (c != nullptr && EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(c);
      c = nullptr;
    }
    return c;
  }();
  return context;
}
void Update(const std::uint8_t* bytes, std::size_t size) {
  if (Context() != nullptr) EVP_DigestUpdate(Context(), bytes, size);
}
bool Final(Digest& digest) {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned int size = 0;
  const bool done = copy != nullptr && Context() != nullptr &&
                    EVP_MD_CTX_copy_ex(copy, Context()) == 1 &&
                    EVP_DigestFinal_ex(copy, digest.data(), &size) == 1 && size == kDigestSize;
  EVP_MD_CTX_free(copy);
  return done;
}
#elif KAVENDO_SHA256_NETTLE
sha256_ctx& Context() {
  static sha256_ctx context = [] {
    sha256_ctx c;
    sha256_init(&c);
    return c;
  }();
  return context;
}
void Update(const std::uint8_t* bytes, std::size_t size) {
  sha256_update(&Context(), size, bytes);
}
bool Final(Digest& digest) {
  sha256_ctx copy = Context();
  sha256_digest(&copy, kDigestSize, digest.data());
  return true;
}
#else
void Update(const std::uint8_t*, std::size_t) {}
bool Final(Digest&) {
  return false;
}
#endif

void FlushBlock() {
  Update(block.data(), in_block);
  in_block = 0;
}

}  // namespace

void DigestArchiveByte(std::uint8_t byte) {
  block[in_block++] = byte;
  if (in_block == block.size()) FlushBlock();
}

std::string ArchiveDigestHex() {
  // A partly filled block may go in early, as the hash depends on the byte sequence and not on how
  // calls divide it.
  FlushBlock();
  Digest digest{};
  if (!Final(digest)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  return hex;
}

}  // namespace pc
