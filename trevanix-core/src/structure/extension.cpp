/*
 * Keeps extension values under string keys and converts one to a type-erased handle.
 */
#include "trevanix/core/structure/extension.hpp"

#include <utility>

namespace trevanix::core {

AnyShared ExtensionValue::into_any(std::shared_ptr<const ExtensionValue> value) {
  if (!value) return AnyShared(nullptr, typeid(void));
  const AnyRef view = value->as_any();
  // Aliasing handle: owns the value, points at its concrete type.
  return AnyShared(std::shared_ptr<const void>(value, view.address()), view.type());
}

// Returns the value replaced, or null when the key is new. try_emplace gets value without a move,
// since it is still needed when the key already exists.
ExtensionStore::Value ExtensionStore::insert(std::string_view key, Value value) {
  auto [it, inserted] = entries_.try_emplace(key, value);
  if (inserted) return nullptr;
  return std::exchange(it->second, std::move(value));
}

ExtensionStore::Value ExtensionStore::get(std::string_view key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

}  // namespace trevanix::core
