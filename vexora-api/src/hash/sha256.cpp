#include "vexora/api/hash/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace vexora::api {

// OpenSSL fails these calls only when it cannot allocate; a hash that
// silently differed would be worse than stopping, just as a failed string
// allocation stops the process.
namespace {

void require(int status) {
  if (status != 1) std::abort();
}

std::string hex_of(const unsigned char* digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (unsigned int i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) std::abort();
  require(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
}

void Sha256::update(const void* bytes, std::size_t size) {
  if (size == 0) return;
  require(EVP_DigestUpdate(context_.get(), bytes, size));
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(context_.get(), digest, &length));
  if (length != 32) std::abort();
  return hex_of(digest);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

}  // namespace vexora::api
