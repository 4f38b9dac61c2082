// Keyed extension values: format-specific metadata that travels with a
// structure. The store never looks inside a value, so a value of a type no
// code in the process knows is kept, copied with the structure and handed
// back unchanged.
#pragma once

#include <map>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace trevanix::core {

// A borrowed value of any type, which a reader tests for its own type.
class AnyRef {
 public:
  template <class T>
  static AnyRef of(const T& value) {
    return AnyRef(&value, typeid(T));
  }

  const std::type_info& type() const { return *type_; }
  const void* address() const { return value_; }
  template <class T>
  bool is() const {
    return *type_ == typeid(T);
  }
  // The value as a T; nullptr when it is of another type.
  template <class T>
  const T* downcast() const {
    return is<T>() ? static_cast<const T*>(value_) : nullptr;
  }

 private:
  AnyRef(const void* value, const std::type_info& type) : value_(value), type_(&type) {}
  const void* value_;
  const std::type_info* type_;
};

// A shared value of any type; downcasting keeps the value alive.
class AnyShared {
 public:
  AnyShared(std::shared_ptr<const void> value, const std::type_info& type)
      : value_(std::move(value)), type_(&type) {}

  const std::type_info& type() const { return *type_; }
  // The value as a shared T; empty when it is of another type.
  template <class T>
  std::shared_ptr<const T> downcast() const {
    if (*type_ != typeid(T)) return nullptr;
    return std::shared_ptr<const T>(value_, static_cast<const T*>(value_.get()));
  }

 private:
  std::shared_ptr<const void> value_;
  const std::type_info* type_;
};

// A value kept in the extension store. Values are immutable and may be read
// from several threads at once.
class ExtensionValue {
 public:
  virtual ~ExtensionValue() = default;

  // The value as its concrete type, for a reader to test and downcast.
  virtual AnyRef as_any() const = 0;
  // The shared handle as a handle of the concrete type; empty for an empty handle.
  static AnyShared into_any(std::shared_ptr<const ExtensionValue> value);

 protected:
  ExtensionValue() = default;
  ExtensionValue(const ExtensionValue&) = default;
  ExtensionValue& operator=(const ExtensionValue&) = default;
};

// Implements as_any for a concrete value type T deriving from it.
template <class T>
class ExtensionValueOf : public ExtensionValue {
 public:
  AnyRef as_any() const override { return AnyRef::of(static_cast<const T&>(*this)); }
};

// Extension values by static key, ordered by the bytes of the key. Copies
// share the values.
class ExtensionStore {
 public:
  using Value = std::shared_ptr<const ExtensionValue>;

  // Stores the value under the key; gives back the value it replaces.
  Value insert(std::string_view key, Value value);
  // The value under the key; empty when there is none.
  Value get(std::string_view key) const;
  // The value under the key as a T; empty when there is none or it is of
  // another type.
  template <class T>
  std::shared_ptr<const T> get_as(std::string_view key) const {
    Value value = get(key);
    if (!value) return nullptr;
    return ExtensionValue::into_any(std::move(value)).downcast<T>();
  }

  const std::map<std::string_view, Value>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  // Keys are static texts; string_view orders them bytewise.
  std::map<std::string_view, Value> entries_;
};

}  // namespace trevanix::core
