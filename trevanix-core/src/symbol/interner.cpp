#include "trevanix/core/symbol/interner.hpp"

#include <chrono>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "symbol/text_hash.hpp"
#include "trevanix/core/symbol/canonical.hpp"

namespace trevanix::core {

// The local symbols of one or more interners (clones share it until one of
// them adds a text). Each text is stored once in the arena; the index holds
// only ordinals and compares against the arena.
struct Interner::Storage {
  std::string arena;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // indexed by LocalOrdinal
  std::vector<LocalOrdinal> index;  // open addressing over ordinals; size 0 or a power of two
};

namespace {

using detail::HashKey;
using Storage = Interner::Storage;

constexpr LocalOrdinal kEmptySlot = std::numeric_limits<LocalOrdinal>::max();
constexpr std::uint64_t kArenaLimit = std::uint64_t{1} << 32;
constexpr std::size_t kMinIndexSlots = 16;

// One random key per process; every interner hashes with it, so an input
// cannot be crafted to collide in a known way.
HashKey process_key() {
  static const HashKey key = [] {
    HashKey k;
    try {
      std::random_device device;
      auto next = [&device] {
        return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
      };
      k.k0 = next();
      k.k1 = next();
    } catch (...) {
      // No entropy source: fall back to the clock, still distinct per run.
      const auto t = static_cast<std::uint64_t>(
          std::chrono::high_resolution_clock::now().time_since_epoch().count());
      k.k0 = t * 0x9E3779B97F4A7C15ULL;
      k.k1 = ~t ^ reinterpret_cast<std::uintptr_t>(&k);
    }
    return k;
  }();
  return key;
}

// The text of a local ordinal, only when its range is consistent with the
// arena; anything else is treated as not there.
std::optional<std::string_view> slice(const Storage& s, LocalOrdinal ordinal) {
  if (ordinal >= s.ranges.size()) return std::nullopt;
  const auto [start, end] = s.ranges[ordinal];
  if (start > end || end > s.arena.size()) return std::nullopt;
  return std::string_view(s.arena).substr(start, end - start);
}

std::optional<LocalOrdinal> probe(const Storage& s, std::string_view text, std::uint64_t hash) {
  if (s.index.empty()) return std::nullopt;
  const std::size_t mask = s.index.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const LocalOrdinal ordinal = s.index[i];
    if (ordinal == kEmptySlot) return std::nullopt;
    const std::optional<std::string_view> stored = slice(s, ordinal);
    if (stored.has_value() && *stored == text) return ordinal;
  }
}

void place(std::vector<LocalOrdinal>& index, LocalOrdinal ordinal, std::uint64_t hash) {
  const std::size_t mask = index.size() - 1;
  std::size_t i = hash & mask;
  while (index[i] != kEmptySlot) i = (i + 1) & mask;
  index[i] = ordinal;
}

// Keeps the index at most three quarters full after adding one ordinal.
void reserve_index(Storage& s, HashKey key) {
  const std::size_t needed = s.ranges.size() + 1;
  std::size_t slots = s.index.size();
  if (slots != 0 && needed * 4 <= slots * 3) return;
  if (slots == 0) slots = kMinIndexSlots;
  while (needed * 4 > slots * 3) slots *= 2;
  std::vector<LocalOrdinal> grown(slots, kEmptySlot);
  for (LocalOrdinal ordinal = 0; ordinal < s.ranges.size(); ++ordinal) {
    if (const auto text = slice(s, ordinal)) place(grown, ordinal, detail::hash_text(*text, key));
  }
  s.index = std::move(grown);
}

}  // namespace

Interner::Interner() : Interner(kDefaultLocalCapacity) {}

Interner::Interner(std::uint32_t local_capacity)
    : storage_(std::make_shared<Storage>()),
      key0_(process_key().k0),
      key1_(process_key().k1),
      local_capacity_(local_capacity) {}

namespace {

std::uint32_t count_of(const Storage* s) {
  return s ? static_cast<std::uint32_t>(s->ranges.size()) : 0;
}

}  // namespace

Result<SymbolId, FullDictionary> Interner::intern(std::string_view text) {
  // Canonical texts never enter the storage.
  if (const auto id = canonical::lookup().find(text)) return *id;
  if (!storage_) storage_ = std::make_shared<Storage>();

  const HashKey key{key0_, key1_};
  const std::uint64_t hash = detail::hash_text(text, key);
  // A known text is found without touching the storage, so a shared storage
  // is copied only for a new text, and a full one still answers known texts.
  const std::uint32_t base_count = count_of(base_.get());
  std::optional<std::uint64_t> known;
  if (base_) {
    if (const auto ordinal = probe(*base_, text, hash)) known = *ordinal;
  }
  if (!known) {
    if (const auto ordinal = probe(*storage_, text, hash)) {
      known = std::uint64_t{base_count} + *ordinal;
    }
  }
  if (known) {
    if (*known >= kLocalOrdinalLimit) return err(FullDictionary{});
    return static_cast<SymbolId>(*known + kCanonicalCount);
  }

  const std::uint64_t count = std::uint64_t{base_count} + storage_->ranges.size();
  const std::uint64_t arena = storage_->arena.size();
  const bool allowed = count <= std::numeric_limits<std::uint32_t>::max() &&
                       count < local_capacity_ && count < kLocalOrdinalLimit &&
                       text.size() < kArenaLimit && arena + text.size() < kArenaLimit;
  if (!allowed) return err(FullDictionary{});

  // Other holders of a shared storage keep seeing it unchanged. Without a
  // base, the shared texts become this interner's base and only new texts
  // are stored: a clone that adds a few texts costs those texts, not a copy
  // of everything it shares. With a base, only the texts added since are
  // copied.
  if (storage_.use_count() > 1) {
    if (!base_) {
      base_ = std::move(storage_);
      storage_ = std::make_shared<Storage>();
    } else {
      storage_ = std::make_shared<Storage>(*storage_);
    }
  }

  Storage& s = *storage_;
  const auto ordinal = static_cast<LocalOrdinal>(s.ranges.size());
  reserve_index(s, key);
  const auto start = static_cast<std::uint32_t>(s.arena.size());
  s.arena.append(text);
  s.ranges.emplace_back(start, static_cast<std::uint32_t>(s.arena.size()));
  place(s.index, ordinal, hash);
  return static_cast<SymbolId>(count_of(base_.get()) + ordinal + kCanonicalCount);
}

std::optional<SymbolId> Interner::get(std::string_view text) const {
  if (const auto id = canonical::lookup().find(text)) return *id;
  const std::uint64_t hash = detail::hash_text(text, HashKey{key0_, key1_});
  std::optional<std::uint64_t> ordinal;
  if (base_) {
    if (const auto found = probe(*base_, text, hash)) ordinal = *found;
  }
  if (!ordinal && storage_) {
    if (const auto found = probe(*storage_, text, hash)) {
      ordinal = std::uint64_t{count_of(base_.get())} + *found;
    }
  }
  if (!ordinal.has_value() || *ordinal >= kLocalOrdinalLimit) return std::nullopt;
  return static_cast<SymbolId>(*ordinal + kCanonicalCount);
}

std::optional<std::string_view> Interner::resolve(SymbolId id) const {
  if (id < kCanonicalCount) return canonical::SYMBOLS[id];
  const LocalOrdinal ordinal = id - kCanonicalCount;
  if (ordinal >= kLocalOrdinalLimit) return std::nullopt;
  const std::uint32_t base_count = count_of(base_.get());
  if (ordinal < base_count) return slice(*base_, ordinal);
  if (!storage_) return std::nullopt;
  return slice(*storage_, ordinal - base_count);
}

bool Interner::has_room(std::uint64_t texts, std::uint64_t bytes) const {
  // As intern's own test for the last of them, with every text new.
  const std::uint64_t count = std::uint64_t{local_count()} + texts;
  const std::uint64_t arena = (storage_ ? storage_->arena.size() : 0) + bytes;
  return count <= local_capacity_ && count <= kLocalOrdinalLimit && arena < kArenaLimit;
}

std::uint32_t Interner::local_count() const {
  return count_of(base_.get()) + count_of(storage_.get());
}

std::size_t Interner::arena_size() const {
  return (base_ ? base_->arena.size() : 0) + (storage_ ? storage_->arena.size() : 0);
}

}  // namespace trevanix::core
