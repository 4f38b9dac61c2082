// The error of a MessagePack output: one text, shown to users as it stands.
#pragma once

#include <string>

#include "trevanix/core/result.hpp"

namespace trevanix::bcif::writer {

struct WriteError {
  std::string text;
  friend bool operator==(const WriteError&, const WriteError&) = default;
};

template <class T>
using WriteResult = trevanix::core::Result<T, WriteError>;

}  // namespace trevanix::bcif::writer
