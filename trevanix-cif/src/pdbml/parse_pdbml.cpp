/*
 * Reads PDBML/XML through libxml2's pull reader into a Document of blocks, categories and columns.
 * parse_pdbml_document drives the loop and passes element starts, element ends and text to
 * PdbmlParser, which remembers the open block, category, row and item. A row is gathered whole and
 * goes to its columns at its end tag; columns are padded to equal length when the block ends.
 * Reading stops at the first failure, whether the parser returns it or libxml2 reports it through
 * collect_error, and then no document is returned.
 */
#include "trevanix/cif/pdbml/parse_pdbml.hpp"

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trevanix::cif {

std::string PdbmlError::text() const {
  switch (kind) {
    case Kind::Xml:
      return "invalid PDBML/XML: " + detail;
    case Kind::Write:
      return "could not write PDBML/XML: " + detail;
    case Kind::NoDatablock:
      return "PDBML/XML has no datablock";
    case Kind::InvalidNesting:
      return "invalid PDBML category or row nesting";
    case Kind::InvalidUtf8:
      return "PDBML writer produced invalid UTF-8";
    case Kind::UnsupportedEntity:
      return "unsupported PDBML XML entity reference";
  }
  return {};
}

std::string PdbmlReadError::text() const {
  if (kind == Kind::Lowering) {
    return "PDBML semantic lowering failed with " + std::to_string(count) + " findings";
  }
  // The cast needs each kind other than Lowering to have the same number in both enums.
  return PdbmlError{static_cast<PdbmlError::Kind>(kind), detail}.text();
}

namespace {

using Kind = PdbmlError::Kind;

// libxml2 gives null for a missing name or value, which becomes an empty view. The view borrows
// the reader's memory, so text that must survive the next read has to be copied.
std::string_view view(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The part after the last colon, or the whole name.
std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

constexpr std::string_view kCategorySuffix = "Category";

// Decodes the UTF-8 character at `i` (the input is valid UTF-8: the XML
// reader checked it) and says how many bytes it takes.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // A lead byte at the very end of the view is returned as it is, so nothing past the end is read.
  if (c < 0x80 || i + 1 >= s.size()) {
    length = 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    // The bytes C2 A0 give 0x02 << 6 = 0x80, joined with 0x20 to make U+00A0.
    return (char32_t{c & 0x1Fu} << 6) | (b(i + 1) & 0x3Fu);
  }
  if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
    length = 3;
    return (char32_t{c & 0x0Fu} << 12) | (char32_t{b(i + 1) & 0x3Fu} << 6) | (b(i + 2) & 0x3Fu);
  }
  if (i + 3 < s.size()) {
    length = 4;
    return (char32_t{c & 0x07u} << 18) | (char32_t{b(i + 1) & 0x3Fu} << 12) |
           (char32_t{b(i + 2) & 0x3Fu} << 6) | (b(i + 3) & 0x3Fu);
  }
  // A sequence cut short by the end of the view counts as one byte, so the loops in trim_unicode
  // still move forward.
  length = 1;
  return c;
}

// Covers the Unicode White_Space characters, so the no-break space U+00A0 is trimmed as well.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t length = 1;
    if (!is_unicode_space(decode_at(s, begin, length))) break;
    begin += length;
  }
  // For text that is all whitespace, begin is already at the end and the result is empty.
  std::size_t end = begin;
  // Scan forward, remembering where the last non-space character ended.
  for (std::size_t i = begin; i < s.size();) {
    std::size_t length = 1;
    const char32_t c = decode_at(s, i, length);
    i += length;
    // Inner spaces stay: for " a b " begin is 1 and end moves to 2, then 4, which leaves "a b".
    if (!is_unicode_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

// Filled by collect_error while the reader runs and checked by the read loop after each step.
struct XmlErrors {
  std::optional<std::string> first_error;
  bool undeclared_entity = false;
};

void collect_error(void* user, xmlErrorPtr error) {
  if (!error) return;
  auto& errors = *static_cast<XmlErrors*>(user);
  // Checked by code and not by level, because libxml2 may report an undeclared entity as a mere
  // warning.
  if (error->code == XML_ERR_UNDECLARED_ENTITY || error->code == XML_WAR_UNDECLARED_ENTITY) {
    errors.undeclared_entity = true;
  }
  // Warnings do not stop the parse, and only the first error is kept, as later ones often follow
  // from it.
  if (error->level >= XML_ERR_ERROR && !errors.first_error) {
    std::string message = error->message ? error->message : "unknown error";
    // libxml2 ends its messages with a newline, which would split the text before the line number.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    if (error->line > 0) message += " at line " + std::to_string(error->line);
    errors.first_error = std::move(message);
  }
}

struct ReaderDeleter {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};
using ReaderPtr = std::unique_ptr<xmlTextReader, ReaderDeleter>;

// Turns reader events into blocks. Names must come without their namespace prefix. The reader has
// to stand on the element being started, since start and empty_element read its attributes from
// there.
class PdbmlParser {
 public:
  explicit PdbmlParser(xmlTextReaderPtr reader) : reader_(reader) {}

  std::optional<PdbmlError> start(std::string_view name) {
    if (name == "datablock") {
      std::optional<std::string> block_name;
      for (int more = xmlTextReaderMoveToFirstAttribute(reader_); more == 1;
           more = xmlTextReaderMoveToNextAttribute(reader_)) {
        if (local_name(view(xmlTextReaderConstName(reader_))) == "datablockName") {
          block_name = std::string(view(xmlTextReaderConstValue(reader_)));
          break;
        }
      }
      // Attribute moves change the reader's current node, so it is put back on the element.
      xmlTextReaderMoveToElement(reader_);
      if (!block_name) return PdbmlError::of(Kind::NoDatablock);
      // An earlier block still open is dropped with its content.
      row_counts_.clear();
      open_block_.emplace();
      open_block_->name = std::move(*block_name);
      return std::nullopt;
    }
    // "atom_siteCategory" opens the category "atom_site"; elements named "atom_site" inside it are
    // then its rows.
    if (name.size() >= kCategorySuffix.size() && name.ends_with(kCategorySuffix)) {
      if (open_category_ || open_row_) return PdbmlError::of(Kind::InvalidNesting);
      open_category_ = std::string(name.substr(0, name.size() - kCategorySuffix.size()));
      return std::nullopt;
    }
    // Tested before items, so a start tag with the category's name inside an open row is refused
    // as a nested row.
    if (open_category_ && name == *open_category_) {
      if (open_row_) return PdbmlError::of(Kind::InvalidNesting);
      open_row_.emplace();
      for (int more = xmlTextReaderMoveToFirstAttribute(reader_); more == 1;
           more = xmlTextReaderMoveToNextAttribute(reader_)) {
        if (xmlTextReaderIsNamespaceDecl(reader_) == 1) continue;
        const std::string_view item = local_name(view(xmlTextReaderConstName(reader_)));
        if (item == "nil" || item == "schemaLocation" || item.starts_with("xmlns")) continue;
        // Attributes enter the row before child elements, so when both carry the same name
        // flush_row keeps the attribute's value.
        open_row_->emplace_back(std::string(item),
                                CifValue::parse(view(xmlTextReaderConstValue(reader_))));
      }
      xmlTextReaderMoveToElement(reader_);
      return std::nullopt;
    }
    if (open_row_) {
      // The nil attribute is read now, while the reader is on the start tag; the text arrives in
      // later events and is judged in end.
      open_item_ = OpenItem{std::string(name), {}, nil_attribute()};
    }
    // Elements that match nothing above, such as the root, are passed over without an error.
    return std::nullopt;
  }

  std::optional<PdbmlError> end(std::string_view name) {
    if (open_item_ && name == open_item_->name) {
      OpenItem item = std::move(*open_item_);
      open_item_.reset();
      if (!open_row_) return PdbmlError::of(Kind::InvalidNesting);
      // A nil item becomes unknown whatever text it holds. Other text loses its outer whitespace
      // first, so indentation and line breaks around a value do not count.
      open_row_->emplace_back(std::move(item.name), item.nil
                                                        ? CifValue::unknown()
                                                        : CifValue::parse(trim_unicode(item.text)));
      return std::nullopt;
    }
    if (open_category_ && name == *open_category_) {
      // flush_row dereferences the row and the block, so both must be known to be open before it
      // is called.
      if (!open_row_) return PdbmlError::of(Kind::InvalidNesting);
      if (!open_block_) return PdbmlError::of(Kind::NoDatablock);
      flush_row();
      return std::nullopt;
    }
    if (name.size() >= kCategorySuffix.size() && name.ends_with(kCategorySuffix)) {
      open_category_.reset();
      return std::nullopt;
    }
    if (name == "datablock") {
      if (!open_block_) return PdbmlError::of(Kind::NoDatablock);
      // Padding comes before the move, because row_counts_ is keyed by the addresses of categories
      // inside open_block_.
      pad_block();
      document_.blocks.push_back(std::move(*open_block_));
      open_block_.reset();
    }
    return std::nullopt;
  }

  // A self-closing element: inside a row an item without text; a row of
  // its own when it bears the open category's name; else nothing.
  std::optional<PdbmlError> empty_element(std::string_view name) {
    // The reader sends no end event for a self-closing element, so the item is completed here
    // without going through open_item_.
    if (open_row_) {
      open_row_->emplace_back(std::string(name),
                              nil_attribute() ? CifValue::unknown() : CifValue::text(""));
      return std::nullopt;
    }
    if (open_category_ && name == *open_category_) {
      // start collects the attributes and end flushes them, so a row written as attributes alone
      // is still counted.
      if (auto failed = start(name)) return failed;
      return end(name);
    }
    return std::nullopt;
  }

  // Appends, because one value can arrive as several text, CDATA and whitespace nodes. Text
  // outside an item is dropped.
  void text(std::string_view content) {
    if (open_item_) open_item_->text.append(content);
  }

  // Moves the document out, so call it once, after the last event. A block that never reached its
  // end tag is not included.
  Document take() && { return std::move(document_); }

 private:
  struct OpenItem {
    std::string name;
    std::string text;
    bool nil = false;
  };
  using Row = std::vector<std::pair<std::string, CifValue>>;

  // The first attribute whose local name is "nil" decides, whatever its
  // prefix: true when its value is "true" in any case.
  bool nil_attribute() {
    bool nil = false;
    for (int more = xmlTextReaderMoveToFirstAttribute(reader_); more == 1;
         more = xmlTextReaderMoveToNextAttribute(reader_)) {
      if (xmlTextReaderIsNamespaceDecl(reader_) == 1) continue;
      if (local_name(view(xmlTextReaderConstName(reader_))) == "nil") {
        nil = equals_ignore_ascii_case(view(xmlTextReaderConstValue(reader_)), "true");
        break;
      }
    }
    xmlTextReaderMoveToElement(reader_);
    return nil;
  }

  // Each value goes straight to its column, found by name; a column the row
  // does not name stays short and reads Unknown there. So a row costs its
  // own items, however wide the category is.
  void flush_row() {
    Row row = std::move(*open_row_);
    open_row_.reset();
    Category& category = open_block_->category_mut(*open_category_, core::ByteSpan{});
    // A category seen for the first time starts at 0. The count doubles as the new row's index:
    // the third row is placed at 2, then the count becomes 3.
    std::uint64_t& earlier_rows = row_counts_[&category];
    for (auto& [name, value] : row) {
      // A column that already holds this row's value keeps it: the first wins.
      category.column_mut(name).place(earlier_rows, std::move(value), Quoting::Bare);
    }
    ++earlier_rows;
  }

  // Every column of a finished block gets its category's row count.
  void pad_block() {
    for (auto& entry : open_block_->categories) {
      const auto rows = row_counts_.find(&entry.value);
      if (rows == row_counts_.end()) continue;
      // If a category has 3 rows and a column was named only in the first, that column is padded
      // to 3.
      for (auto& column : entry.value.columns) column.value.pad_to(rows->second);
    }
    row_counts_.clear();
  }

  // Borrowed: the ReaderPtr in parse_pdbml_document must outlive the parser.
  xmlTextReaderPtr reader_;
  Document document_;
  std::optional<DataBlock> open_block_;
  // The name without its "Category" suffix, as row elements bear it.
  std::optional<std::string> open_category_;
  std::optional<Row> open_row_;
  std::optional<OpenItem> open_item_;
  // Rows flushed so far per category of the open block.
  std::unordered_map<const Category*, std::uint64_t> row_counts_;
};

}  // namespace

core::Result<Document, PdbmlError> parse_pdbml_document(std::string_view bytes) {
  // libxml2 takes the size as an int, so this check must come before the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return core::err(PdbmlError::xml("the document is larger than the XML reader accepts"));
  }
  // No DTD is loaded, no entity substituted and nothing fetched: entities
  // stay references, which are refused below.
  const int options = XML_PARSE_NONET;
  ReaderPtr reader(
      xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options));
  if (!reader) return core::err(PdbmlError::xml("the XML reader could not be created"));
  XmlErrors errors;
  // Installed before the first read, so that errors from the very start of the document are
  // caught.
  xmlTextReaderSetStructuredErrorHandler(reader.get(), collect_error, &errors);

  PdbmlParser parser(reader.get());
  int status = 0;
  while ((status = xmlTextReaderRead(reader.get())) == 1) {
    // Checked before first_error, since the same entity may set both and the caller should get the
    // more exact kind.
    if (errors.undeclared_entity) return core::err(PdbmlError::of(Kind::UnsupportedEntity));
    // Leaves the loop with status still 1; the check after the loop turns the stored error into
    // the result.
    if (errors.first_error) break;
    std::optional<PdbmlError> failed;
    switch (xmlTextReaderNodeType(reader.get())) {
      case XML_READER_TYPE_ELEMENT: {
        const std::string_view name = local_name(view(xmlTextReaderConstName(reader.get())));
        failed = xmlTextReaderIsEmptyElement(reader.get()) == 1 ? parser.empty_element(name)
                                                                : parser.start(name);
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        failed = parser.end(local_name(view(xmlTextReaderConstName(reader.get()))));
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        parser.text(view(xmlTextReaderConstValue(reader.get())));
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        return core::err(PdbmlError::of(Kind::UnsupportedEntity));
      default:
        break;
    }
    if (failed) return core::err(std::move(*failed));
  }
  // Repeated because the read that ends the loop can set the flag without the body running again.
  if (errors.undeclared_entity) return core::err(PdbmlError::of(Kind::UnsupportedEntity));
  // A negative status may come without a stored message, hence the fallback text.
  if (status < 0 || errors.first_error) {
    return core::err(PdbmlError::xml(errors.first_error.value_or("the XML reader stopped")));
  }
  Document document = std::move(parser).take();
  if (document.blocks.empty()) return core::err(PdbmlError::of(Kind::NoDatablock));
  return document;
}

}  // namespace trevanix::cif
