/*
 * Builds a tree of values from the reader's token stream. Scalars become leaves at once, while
 * arrays and maps wait on an explicit stack until their declared children have arrived, then move
 * into their parent.
 */
#include "trevanix/bcif/msgpack/value.hpp"

namespace trevanix::bcif::msgpack {

using trevanix::core::err;

namespace {

Value leaf(const Token& t) {
  Value v;
  static_cast<Scalar&>(v) = t;
  if (v.kind == Kind::Str && !is_utf8(v.bytes)) v.kind = Kind::Bin;
  return v;
}

// A map owes a key and a value per entry, so a count of 3 gives 6 children; widening comes before
// the doubling.
std::uint64_t owed_children(const Value& v) {
  return v.kind == Kind::Map ? std::uint64_t{v.count} * 2 : v.count;
}

}  // namespace

Result<Value> read_value(Reader& reader) {
  auto head = reader.next();
  if (!head) return err(std::move(head).error());
  return read_value(reader, *head);
}

Result<Value> read_value(Reader& reader, const Token& head) {
  if (head.kind != Kind::Array && head.kind != Kind::Map) return leaf(head);
  // Iterative: a value may nest as deep as the budget allows.
  std::vector<Value> open;
  auto start = [&](const Token& t) {
    Value v = leaf(t);
    v.children.reserve(reader.reserve_hint(owed_children(v), sizeof(Value)));
    open.push_back(std::move(v));
  };
  start(head);
  for (;;) {
    Value& top = open.back();
    // Checked before reading, so an empty container closes without consuming another token.
    if (top.children.size() == owed_children(top)) {
      Value done = std::move(open.back());
      open.pop_back();
      reader.leave();
      if (open.empty()) return done;
      open.back().children.push_back(std::move(done));
      continue;
    }
    auto t = reader.next();
    if (!t) return err(std::move(t).error());
    if (t->kind == Kind::Array || t->kind == Kind::Map) {
      // May reallocate the stack and leave `top` dangling; the next pass binds it again.
      start(*t);
    } else {
      top.children.push_back(leaf(*t));
    }
  }
}

}  // namespace trevanix::bcif::msgpack
