/*
 * Reads struct_ref and struct_ref_seq into one SequenceReferences value and stores it among the
 * structure's extensions. A row that lacks a required item is reported and skipped while the rest
 * go on, so the findings and the stored value can both be filled by one call. White space is
 * recognised by decoded UTF-8 code points, both when sequence text is stripped and when strand
 * lists are split.
 */
#include "trevanix/cif/lower/sequence_references.hpp"

#include <limits>
#include <memory>
#include <vector>

#include "trevanix/core/structure/sequence_references.hpp"

namespace trevanix::cif::references {

namespace {

// The code point starting at text[i] and its length in bytes; an invalid
// sequence reads as one byte that is no white space.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t i) {
  // A plain char may be signed, and a lead byte such as 0xC2 would then be negative and pass the
  // test for ASCII below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  // The high bits of the lead byte give the length, and the mask keeps its share of the code
  // point. For the bytes C2 A0 this is 0x02, and the loop makes it (0x02 << 6) | 0x20 = 0xA0 with
  // length 2.
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    cp = b0 & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence cut short by the end of the text counts as a single byte, so callers that step by
  // the length always move on and never pass the end.
  if (i + length > text.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  return {cp, length};
}

// Takes code points, not bytes: a lone byte 0xA0 decodes to 0xFFFD and is not white space, while
// the pair C2 A0 is.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The end is found by a second forward pass, because decoding has to start at a lead byte. For " A
// B " begin is 1 and end moves to 2 and then 4, which gives "A B". Text of white space alone gives
// an empty view. The result points into the text passed in.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [cp, length] = decode(text, begin);
    if (!is_white_space(cp)) break;
    begin += length;
  }
  std::size_t end = begin;
  // The end of the last character that is not white space.
  for (std::size_t i = begin; i < text.size();) {
    const auto [cp, length] = decode(text, i);
    i += length;
    if (!is_white_space(cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

Identifier identifier_at(const Category& category, std::string_view item, std::uint64_t row) {
  const CifValue* v = category.value(item, row);
  return v ? v->as_identifier() : Identifier();
}

// A value beyond 32 bits gives nullopt, just like a missing one, so it is not narrowed to a wrong
// number.
std::optional<std::int32_t> integer_i32(const Category& category, std::string_view item,
                                        std::uint64_t row) {
  const CifValue* v = category.value(item, row);
  const auto n = v ? v->as_integer() : std::nullopt;
  if (!n || *n < std::numeric_limits<std::int32_t>::min() ||
      *n > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*n);
}

}  // namespace

std::optional<std::string> boxed(const Identifier& identifier) {
  if (!identifier) return std::nullopt;
  return std::string(identifier.view());
}

core::Diagnostic row_error(std::string_view category, std::uint64_t row) {
  return core::Diagnostic(core::Code::E(2001)).with_category(category).with_row(row);
}

// Removes white space inside the text as well as at its ends, so a sequence wrapped over lines as
// "MK", newline, "TA" becomes "MKTA".
std::string strip_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, length] = decode(text, i);
    if (!is_white_space(cp)) out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

void read(const DataBlock& block, core::StructureData& data, core::Diagnostics& diagnostics) {
  auto value = std::make_shared<core::SequenceReferences>();

  if (const Category* refs = block.category("struct_ref")) {
    const std::size_t rows = refs->row_count();
    for (std::size_t r = 0; r < rows; ++r) {
      const Identifier id = identifier_at(*refs, "id", r);
      const Identifier entity_id = identifier_at(*refs, "entity_id", r);
      // Only these two ids are required; the other items of the row may be absent.
      if (!id || !entity_id) {
        diagnostics.push(row_error("struct_ref", r));
        continue;
      }
      core::ReferenceSequence sequence;
      sequence.id = std::string(id.view());
      sequence.entity_id = std::string(entity_id.view());
      sequence.db_name = boxed(identifier_at(*refs, "db_name", r));
      sequence.db_code = boxed(identifier_at(*refs, "db_code", r));
      sequence.pdbx_db_accession = boxed(identifier_at(*refs, "pdbx_db_accession", r));
      if (const CifValue* code = refs->value("pdbx_seq_one_letter_code", r)) {
        if (const auto text = code->as_text()) sequence.pdbx_seq_one_letter_code = strip_white_space(*text);
      }
      value->sequences.push_back(std::move(sequence));
    }
  }

  if (const Category* seqs = block.category("struct_ref_seq")) {
    const std::size_t rows = seqs->row_count();
    for (std::size_t r = 0; r < rows; ++r) {
      const Identifier align_id = identifier_at(*seqs, "align_id", r);
      const Identifier ref_id = identifier_at(*seqs, "ref_id", r);
      const auto seq_align_beg = integer_i32(*seqs, "seq_align_beg", r);
      const auto seq_align_end = integer_i32(*seqs, "seq_align_end", r);
      const auto db_align_beg = integer_i32(*seqs, "db_align_beg", r);
      const auto db_align_end = integer_i32(*seqs, "db_align_end", r);
      // All four bounds are needed, so one missing or out-of-range bound rejects the whole
      // alignment with a finding.
      if (!align_id || !ref_id || !seq_align_beg || !seq_align_end || !db_align_beg ||
          !db_align_end) {
        diagnostics.push(row_error("struct_ref_seq", r));
        continue;
      }
      core::ReferenceAlignment alignment;
      alignment.align_id = std::string(align_id.view());
      alignment.ref_id = std::string(ref_id.view());
      alignment.seq_align_beg = *seq_align_beg;
      alignment.seq_align_end = *seq_align_end;
      alignment.db_align_beg = *db_align_beg;
      alignment.db_align_end = *db_align_end;
      if (const Identifier strands = identifier_at(*seqs, "pdbx_strand_id", r)) {
        std::string_view rest = strands.view();
        // Splits at commas and drops empty pieces: "A, B,,C" gives A, B and C. Without a further
        // comma, substr takes the whole rest, and the loop ends after that last piece.
        while (true) {
          const std::size_t comma = rest.find(',');
          const std::string_view piece = trim(rest.substr(0, comma));
          if (!piece.empty()) alignment.pdbx_strand_id.emplace_back(piece);
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
      }
      value->alignments.push_back(std::move(alignment));
    }
  }

  // No extension is inserted when neither category gave a usable row, so this function never
  // stores an empty value.
  if (value->sequences.empty() && value->alignments.empty()) return;
  data.extensions.insert(core::SequenceReferences::kKey, std::move(value));
}

}  // namespace trevanix::cif::references
