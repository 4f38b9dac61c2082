// SpecializedPipelines: render pipelines specialised for one visual program,
// kept with the keys that were refused or failed to compile. Compiling is
// expensive and can fail, so both outcomes are remembered; draws look keys
// up with resolve() and fall back to the base pipelines when a key has no
// compiled pipeline.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace vexora::render {

// The pipeline families, in family order (the index is the family number and
// the key's position in a slot's key array).
inline constexpr std::array<std::string_view, 13> kPipelineFamilies{
    "sphere",        "sphere_clipped",   "bond",
    "bond_wire",     "point",            "cartoon",
    "surface",       "surface_grid",     "shadow_sphere",
    "shadow_bond",   "shadow_ribbon",    "ambient_occlusion",
    "ambient_occlusion_ray_query",
};

// The form byte of a key: a visual-program specialisation, or a slot's
// family without one.
inline constexpr std::uint8_t kSpecializedForm = 2;
inline constexpr std::uint8_t kNoSpecialization = 255;

struct SpecializationKey {
  std::string family;  // one of kPipelineFamilies
  std::uint64_t identity = 0;  // the visual program's identity
  std::uint8_t form = kNoSpecialization;

  // The family compares by length and bytes: "sphere" is not
  // "sphere_clipped".
  friend bool operator==(const SpecializationKey&, const SpecializationKey&) = default;
};

struct SpecializationKeyHash {
  std::size_t operator()(const SpecializationKey& key) const;
};

template <class Pipeline>
class SpecializedPipelines {
 public:
  struct Entry {
    Pipeline pipeline;
    std::uint64_t last_use = 0;
  };
  struct Refusal {
    std::uint8_t outcome = 0;
    std::string reason;  // the refusal or the GPU error's text
  };
  struct Compiled {
    const Entry* entry;
  };
  struct NotCompiled {
    std::uint8_t outcome;
    std::string_view reason;  // valid while the cache is unchanged
  };
  using Resolution = std::variant<Compiled, NotCompiled>;

  // What resolve() answers for a key in neither map.
  static constexpr std::uint8_t kNotCompiledOutcome = 3;
  static constexpr std::string_view kNotCompiledReason = "not-compiled";

  explicit SpecializedPipelines(std::size_t capacity) : capacity_(capacity) {}

  // The compiled map first, so a key in both maps is Compiled. Changes
  // nothing, not even the last-use stamp.
  Resolution resolve(const SpecializationKey& key) const {
    if (auto it = compiled_.find(key); it != compiled_.end()) return Compiled{&it->second};
    if (auto it = not_compiled_.find(key); it != not_compiled_.end()) {
      return NotCompiled{it->second.outcome, it->second.reason};
    }
    return NotCompiled{kNotCompiledOutcome, kNotCompiledReason};
  }

  // Advances the use counter and returns its new value.
  std::uint64_t advance_use() { return ++use_counter_; }

  // Stamps a compiled key with use; false when the key is not compiled.
  bool mark_used(const SpecializationKey& key, std::uint64_t use) {
    auto it = compiled_.find(key);
    if (it == compiled_.end()) return false;
    it->second.last_use = use;
    return true;
  }

  // Adds a compiled pipeline. A new key arriving at capacity first evicts the
  // least recently used entry (its pipeline is released with it); the map
  // keeps at least the newest entry even with capacity 0.
  void insert_compiled(SpecializationKey key, Pipeline pipeline, std::uint64_t use) {
    if (auto it = compiled_.find(key); it != compiled_.end()) {
      it->second = Entry{std::move(pipeline), use};
      return;
    }
    if (!compiled_.empty() && compiled_.size() >= capacity_) {
      auto oldest = compiled_.begin();
      for (auto it = compiled_.begin(); it != compiled_.end(); ++it) {
        if (it->second.last_use < oldest->second.last_use) oldest = it;
      }
      compiled_.erase(oldest);
    }
    compiled_.emplace(std::move(key), Entry{std::move(pipeline), use});
  }

  // Records a refused or failed key unless it is recorded already (a key
  // that failed once is not retried). Returns whether it was added.
  bool record_not_compiled(SpecializationKey key, std::uint8_t outcome, std::string reason) {
    return not_compiled_.try_emplace(std::move(key), Refusal{outcome, std::move(reason)}).second;
  }

  bool is_compiled(const SpecializationKey& key) const { return compiled_.contains(key); }
  bool is_not_compiled(const SpecializationKey& key) const {
    return not_compiled_.contains(key);
  }
  std::size_t compiled_count() const { return compiled_.size(); }
  std::size_t not_compiled_count() const { return not_compiled_.size(); }
  std::uint64_t use_counter() const { return use_counter_; }
  std::size_t capacity() const { return capacity_; }

 private:
  std::unordered_map<SpecializationKey, Entry, SpecializationKeyHash> compiled_;
  std::unordered_map<SpecializationKey, Refusal, SpecializationKeyHash> not_compiled_;
  std::uint64_t use_counter_ = 0;
  std::size_t capacity_;
};

}  // namespace vexora::render
