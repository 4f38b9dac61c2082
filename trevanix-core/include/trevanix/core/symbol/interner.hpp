// Per-structure text interner. Clones share storage until one side adds text;
// then that side keeps the shared texts as an immutable base and stores only
// its own new texts, so many clones of one dictionary (the models of a file)
// do not each copy it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "trevanix/core/result.hpp"
#include "trevanix/core/symbol/symbol_id.hpp"

namespace trevanix::core {

// The only failure of Interner::intern: no room for a new text.
struct FullDictionary {
  friend bool operator==(const FullDictionary&, const FullDictionary&) = default;
};

class Interner {
 public:
  static constexpr std::uint32_t kDefaultLocalCapacity = 1'000'000;

  Interner();
  explicit Interner(std::uint32_t local_capacity);

  // Needs exclusive access; copies a shared storage only for a new text.
  Result<SymbolId, FullDictionary> intern(std::string_view text);
  // Never inserts and never copies.
  std::optional<SymbolId> get(std::string_view text) const;
  // The text of an id; none for a local id this interner never issued.
  std::optional<std::string_view> resolve(SymbolId id) const;

  // Whether `texts` new texts of `bytes` bytes in all would all be taken.
  bool has_room(std::uint64_t texts, std::uint64_t bytes) const;
  std::uint32_t local_capacity() const { return local_capacity_; }
  std::uint32_t local_count() const;
  std::size_t arena_size() const;
  // True when both interners hold the very same storage.
  bool shares_storage_with(const Interner& other) const {
    return storage_ == other.storage_ && base_ == other.base_;
  }

  struct Storage;

 private:
  // Texts shared with the interners this one was cloned from, never changed
  // again; their ordinals come first.
  std::shared_ptr<const Storage> base_;
  // Texts added since; shared with clones until one of them adds a text.
  std::shared_ptr<Storage> storage_;
  std::uint64_t key0_ = 0;
  std::uint64_t key1_ = 0;
  std::uint32_t local_capacity_ = kDefaultLocalCapacity;
};

}  // namespace trevanix::core
