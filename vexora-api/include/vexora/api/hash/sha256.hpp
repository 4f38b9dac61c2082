// SHA-256 as published, for the stable hashes of the scene side: the digest
// of a byte text as 64 lower-case hexadecimal digits, in one call or fed in
// pieces. How a text is cut into pieces never changes its digest.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vexora::api {

// Most significant nibble of each digest byte first, no prefix.
std::string sha256_hex(std::string_view bytes);

// A running digest: `update` any number of times, then `finish_hex` once.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256() = default;

  void update(const void* bytes, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything fed so far; the hasher is spent afterwards.
  std::string finish_hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace vexora::api
