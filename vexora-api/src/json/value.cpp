/*
 * Holds a JSON value in one of two forms: a byte range of shared compact text, or a built node
 * with child values. Scalars are stored as text, while arrays and objects made in code are built;
 * a value with neither is null. The item and member views hide the difference: over text their
 * iterators find element bounds as they advance, and over a built node they are plain indexes.
 * Values taken from a text view share the parent's string, so a small child keeps the whole text
 * alive.
 */
#include "vexora/api/json/value.hpp"

#include <cmath>

#include "json/compact_text.hpp"
#include "vexora/api/json/float_text.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {
namespace {

// A string's content as the writer escapes it, without the quotes.
std::string escaped(std::string_view s) {
  // The writer puts a quote at each end: `"ab"` has size 4, and `substr(1, 2)` leaves `ab`.
  std::string out;
  write_json_string(out, s);
  return out.substr(1, out.size() - 2);
}

}  // namespace

JsonValue::~JsonValue() {
  // Children made in code may nest to any depth: release them from a list
  // rather than by each destructor calling the next.
  if (!built_ || built_.use_count() != 1) return;
  std::vector<std::shared_ptr<Built>> doomed;
  doomed.push_back(std::move(built_));
  while (!doomed.empty()) {
    std::shared_ptr<Built> last = std::move(doomed.back());
    doomed.pop_back();
    // Another owner still holds this node, so its children must stay untouched.
    if (last.use_count() != 1) continue;
    for (JsonValue& child : last->items) {
      // Taking the child's node leaves the child empty, so its destructor returns at once when
      // `last` goes away at the end of this pass.
      if (child.built_ && child.built_.use_count() == 1) doomed.push_back(std::move(child.built_));
    }
  }
}

// The text must already be one non-empty compact value. Nothing is checked here, and `kind` later
// goes by the first byte alone.
JsonValue JsonValue::from_text(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  const std::size_t size = shared->size();
  return JsonValue(std::move(shared), 0, size);
}

// A built value has no text and gives an empty view, which callers must not mistake for content; a
// default-constructed value reads as `null`.
std::string_view JsonValue::text() const {
  if (!text_) return built_ ? std::string_view() : std::string_view("null");
  return std::string_view(*text_).substr(begin_, end_ - begin_);
}

JsonValue JsonValue::boolean(bool b) { return from_text(b ? "true" : "false"); }

JsonValue JsonValue::number(const JsonNumber& n) {
  // A number that came with its token keeps that spelling, so a value passed through `as_number`
  // and back isn't reformatted.
  if (!n.token.empty()) return from_text(n.token);
  std::string text;
  switch (n.kind) {
    case JsonNumber::Kind::u64:
      write_u64(text, n.u);
      break;
    case JsonNumber::Kind::i64:
      write_i64(text, n.i);
      break;
    case JsonNumber::Kind::f64:
      write_f64(text, n.f);
      break;
  }
  return from_text(std::move(text));
}

JsonValue JsonValue::string(std::string_view s) {
  std::string text;
  write_json_string(text, s);
  return from_text(std::move(text));
}

JsonValue JsonValue::array(std::vector<JsonValue> items) {
  JsonValue v;
  v.built_ = std::make_shared<Built>();
  v.built_->items = std::move(items);
  return v;
}

// `keys[i]` belongs to `items[i]`, so both lists must grow together. Keys are stored escaped, as
// they would stand in text, and decoded when a member is read. Order and duplicates are kept.
JsonValue JsonValue::object(std::vector<Member> members) {
  JsonValue v;
  v.built_ = std::make_shared<Built>();
  v.built_->object = true;
  v.built_->items.reserve(members.size());
  v.built_->keys.reserve(members.size());
  for (Member& member : members) {
    v.built_->keys.push_back(escaped(member.first));
    v.built_->items.push_back(std::move(member.second));
  }
  return v;
}

JsonValue::Kind JsonValue::kind() const {
  if (built_) return built_->object ? Kind::object : Kind::array;
  // Not built, so the text is at least `null` and `front` has a byte to read.
  const std::string_view t = text();
  switch (t.front()) {
    case 'n':
      return Kind::null;
    case 't':
    case 'f':
      return Kind::boolean;
    case '"':
      return Kind::string;
    case '[':
      return Kind::array;
    case '{':
      return Kind::object;
    default:
      return Kind::number;
  }
}

bool JsonValue::as_bool() const { return kind() == Kind::boolean && text().front() == 't'; }

// A value of another kind gives a default `JsonNumber`, so check `kind` first where that matters;
// `as_bool` and `as_string` likewise fall back to false and an empty string.
JsonNumber JsonValue::as_number() const {
  JsonNumber number;
  if (kind() != Kind::number) return number;
  number.token = text();
  classify_number_token(number.token, number);
  return number;
}

std::string JsonValue::as_string() const {
  std::string out;
  if (kind() != Kind::string) return out;
  const std::string_view t = text();
  compact::decode(t.substr(1, t.size() - 2), out);
  return out;
}

// Any other kind yields a view over null, which iterates as empty, so callers can loop without
// checking the kind.
JsonItems JsonValue::items() const {
  return kind() == Kind::array ? JsonItems(*this) : JsonItems(JsonValue());
}

JsonMembers JsonValue::members() const {
  return kind() == Kind::object ? JsonMembers(*this) : JsonMembers(JsonValue());
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  // Identical text settles it without a walk. Built values must be kept out, because their `text`
  // is empty and two different ones would look the same.
  if (!a.built_ && !b.built_ && a.text() == b.text()) return true;
  // The walks let a built value equal one held as text, as long as both produce the same events in
  // step.
  JsonWalk x(a);
  JsonWalk y(b);
  for (;;) {
    const JsonWalk::Event event = x.next();
    if (y.next() != event) return false;
    switch (event) {
      case JsonWalk::Event::done:
        return true;
      case JsonWalk::Event::key:
      case JsonWalk::Event::string:
      case JsonWalk::Event::boolean:
        if (x.token() != y.token()) return false;
        break;
      // Numbers are compared after classification, not by the bytes of their tokens.
      case JsonWalk::Event::number: {
        JsonNumber m;
        JsonNumber n;
        classify_number_token(x.token(), m);
        classify_number_token(y.token(), n);
        if (!(m == n)) return false;
        break;
      }
      default:
        // The event itself already matched, and no token is compared for the remaining kinds.
        break;
    }
  }
}

// --- Views ------------------------------------------------------------------
// In compact text an array's elements follow its `[` separated by commas;
// iterators stand on an element's first byte, and the end on the closing
// bracket.

JsonItems::iterator JsonItems::begin() const {
  iterator it;
  it.array_ = &array_;
  if (array_.built_) return it;
  const std::string_view t = array_.text();
  // Must come before `text_` is dereferenced, since a null value may have no text at all.
  if (t.front() != '[') return it;  // not an array: begin == end
  const std::string_view whole = *array_.text_;
  it.pos_ = array_.begin_ + 1;
  // In `[1,23]` starting at 0, `pos_` is 1 and `next_` is 2. In `[]`, `pos_` is already on the
  // closing bracket and equals `end`.
  if (it.pos_ != array_.end_ - 1) it.next_ = compact::value_end(whole, it.pos_);
  return it;
}

JsonItems::iterator JsonItems::end() const {
  iterator it;
  it.array_ = &array_;
  if (array_.built_) {
    it.pos_ = array_.built_->items.size();
  } else if (array_.text().front() == '[') {
    it.pos_ = array_.end_ - 1;
  }
  return it;
}

JsonValue JsonItems::iterator::operator*() const {
  if (array_->built_) return array_->built_->items[pos_];
  return JsonValue(array_->text_, pos_, next_);
}

// In `[1,23]` the first step lands on the comma at 2 and moves on to 3, with `next_` 5; the second
// stops on the bracket at 5, which is `end`. Stepping past that is not allowed.
JsonItems::iterator& JsonItems::iterator::operator++() {
  if (array_->built_) {
    ++pos_;
    return *this;
  }
  const std::string_view whole = *array_->text_;
  pos_ = next_;
  if (whole[pos_] == ',') {
    ++pos_;
    next_ = compact::value_end(whole, pos_);
  }
  return *this;
}

// Over text this walks all the elements, so keep the result instead of asking again in a loop.
std::size_t JsonItems::size() const {
  if (array_.built_) return array_.built_->items.size();
  std::size_t n = 0;
  for (auto it = begin(), stop = end(); it != stop; ++it) ++n;
  return n;
}

// `i` must be below `size`; there is no check. Over text each call starts from the first element,
// so use iterators for a full pass.
JsonValue JsonItems::operator[](std::size_t i) const {
  if (array_.built_) return array_.built_->items[i];
  auto it = begin();
  for (; i > 0; --i) ++it;
  return *it;
}

JsonMembers::iterator JsonMembers::begin() const {
  iterator it;
  it.object_ = &object_;
  if (object_.built_) return it;
  const std::string_view t = object_.text();
  if (t.front() != '{') return it;  // not an object: begin == end
  const std::string_view whole = *object_.text_;
  it.pos_ = object_.begin_ + 1;
  if (it.pos_ != object_.end_ - 1) {
    // In `{"a":1}` the key's quote is at 1 and the colon at 4, so `value_` is 5 and `next_` is 6.
    it.value_ = compact::string_end(whole, it.pos_) + 1;
    it.next_ = compact::value_end(whole, it.value_);
  }
  return it;
}

JsonMembers::iterator JsonMembers::end() const {
  iterator it;
  it.object_ = &object_;
  if (object_.built_) {
    it.pos_ = object_.built_->items.size();
  } else if (object_.text().front() == '{') {
    it.pos_ = object_.end_ - 1;
  }
  return it;
}

// Each call decodes the key into a new string and returns the member by value.
JsonValue::Member JsonMembers::iterator::operator*() const {
  JsonValue::Member member;
  if (object_->built_) {
    compact::decode(object_->built_->keys[pos_], member.first);
    member.second = object_->built_->items[pos_];
    return member;
  }
  const std::string_view whole = *object_->text_;
  // The 3 covers two quotes and the colon: with `pos_` 1 and `value_` 5, the key's content is 1
  // byte long.
  compact::decode(whole.substr(pos_ + 1, value_ - pos_ - 3), member.first);
  member.second = JsonValue(object_->text_, value_, next_);
  return member;
}

JsonMembers::iterator& JsonMembers::iterator::operator++() {
  if (object_->built_) {
    ++pos_;
    return *this;
  }
  const std::string_view whole = *object_->text_;
  pos_ = next_;
  if (whole[pos_] == ',') {
    ++pos_;
    value_ = compact::string_end(whole, pos_) + 1;
    next_ = compact::value_end(whole, value_);
  }
  return *this;
}

std::size_t JsonMembers::size() const {
  if (object_.built_) return object_.built_->items.size();
  std::size_t n = 0;
  for (auto it = begin(), stop = end(); it != stop; ++it) ++n;
  return n;
}

// Members are picked by position, not by key, and `i` must be below `size`.
JsonValue::Member JsonMembers::operator[](std::size_t i) const {
  if (object_.built_) return *std::next(begin(), static_cast<std::ptrdiff_t>(i));
  auto it = begin();
  for (; i > 0; --i) ++it;
  return *it;
}

// --- Descriptions -------------------------------------------------------------

std::string describe(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::u64:
      return "integer `" + std::to_string(number.u) + "`";
    case JsonNumber::Kind::i64:
      return "integer `" + std::to_string(number.i) + "`";
    case JsonNumber::Kind::f64:
      break;
  }
  std::string text = "floating point `";
  write_f64(text, number.f);
  text += '`';
  return text;
}

// Scalars are shown with their content, strings in decoded form; arrays and objects are named by
// kind only, so the message doesn't grow with their contents.
std::string describe(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::number:
      return describe(value.as_number());
    case JsonValue::Kind::string:
      return "string \"" + value.as_string() + "\"";
    case JsonValue::Kind::array:
      return "sequence";
    case JsonValue::Kind::object:
      return "map";
  }
  return "null";
}

}  // namespace vexora::api
