#include <array>
#include <cstddef>

#include "read_state.hpp"
#include "trevanix/core/element/element.hpp"
#include "trevanix/pdb/pdb/hybrid36.hpp"
#include "trevanix/pdb/pdb/text_field.hpp"
#include "trevanix/pdb/pdb/variant_fields.hpp"

namespace trevanix::pdb {
namespace {

bool is_token_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Up to N whitespace-separated tokens of a text, and how many there were.
template <std::size_t N>
std::size_t split_tokens(std::string_view text, std::array<std::string_view, N>& out) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_token_space(text[i])) ++i;
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && !is_token_space(text[i])) ++i;
    if (count < N) out[count] = text.substr(start, i - start);
    ++count;
  }
  return count;
}

// The token before the last `skip` tokens of a text; empty when there is none.
std::string_view token_from_end(std::string_view text, std::size_t skip) {
  std::size_t end = text.size();
  for (;;) {
    while (end > 0 && is_token_space(text[end - 1])) --end;
    if (end == 0) return {};
    std::size_t start = end;
    while (start > 0 && !is_token_space(text[start - 1])) --start;
    if (skip == 0) return text.substr(start, end - start);
    --skip;
    end = start;
  }
}

// Whitespace-separated PQR: serial, atom name, residue name, an optional
// chain identifier, the residue number with an optional insertion code,
// x, y, z, charge, radius. Writers of this form do not keep the PDB
// columns, so nothing here is read by position on the line.
void pqr_fields(std::string_view line, AtomFields& f) {
  std::array<std::string_view, 10> t{};
  const std::size_t n = split_tokens(line.size() > 6 ? line.substr(6) : std::string_view(), t);
  if (n >= 2) f.name = t[1];
  if (n != 9 && n != 10) return;  // leaves the residue number absent: the line is dropped
  f.serial = t[0];
  f.res_name = t[2];
  const bool has_chain = n == 10;
  if (has_chain) f.chain = t[3];
  std::string_view number = t[has_chain ? 4 : 3];
  // A residue number with its insertion code glued on ("52A"); hybrid-36
  // numbers are never split this way since they decode whole.
  if (number.size() >= 2 && is_letter(number.back()) &&
      !hybrid36::codec::decode(number, 4).has_value()) {
    f.ins_code = number.substr(number.size() - 1);
    number.remove_suffix(1);
  }
  f.res_num = number;
  const std::size_t c = has_chain ? 5 : 4;
  f.x = t[c];
  f.y = t[c + 1];
  f.z = t[c + 2];
  if (f.name.size() < 4) {
    f.name_buffer.fill(' ');
    for (std::size_t i = 0; i < f.name.size(); ++i) f.name_buffer[i + 1] = f.name[i];
    f.name_field = std::string_view(f.name_buffer.data(), f.name.size() + 1);
  } else {
    f.name_field = f.name;
  }
}

}  // namespace

VariantFields variant_fields(std::string_view line, core::Format dialect) {
  VariantFields v;
  if (dialect == core::Format::Pqr) {
    const std::string_view radius = token_from_end(line, 0);
    const std::string_view charge = token_from_end(line, 1);
    if (!charge.empty()) v.charge = parse_real(charge);
    if (!radius.empty()) v.radius = parse_real(radius);
  } else if (dialect == core::Format::Pdbqt) {
    const std::string_view type = token_from_end(line, 0);
    const std::string_view charge = token_from_end(line, 1);
    if (!charge.empty()) v.charge = parse_real(charge);
    if (!type.empty()) v.atom_type = type;
  }
  return v;
}

void atom_fields(std::string_view line, core::Format dialect, AtomFields& f) {
  if (dialect == core::Format::Pqr) {
    pqr_fields(line, f);
    // Occupancy and B-factor stay absent: PQR has none of its own.
    f.extras = variant_fields(line, dialect);
    return;
  }
  f.serial = field(line, 6, 11);
  f.name_field = field(line, 12, 16);
  f.name = trim(f.name_field);
  f.alt_loc = trimmed_field(line, 16, 17);
  f.res_name = trimmed_field(line, 17, 20);
  f.chain = trimmed_field(line, 21, 22);
  f.res_num = field(line, 22, 26);
  f.ins_code = trimmed_field(line, 26, 27);
  f.x = trimmed_field(line, 30, 38);
  f.y = trimmed_field(line, 38, 46);
  f.z = trimmed_field(line, 46, 54);
  f.occupancy = trimmed_field(line, 54, 60);
  f.b_factor = trimmed_field(line, 60, 66);
  f.element = trimmed_field(line, 76, 78);
  if (dialect == core::Format::Pdbqt) f.extras = variant_fields(line, dialect);
}

std::uint8_t infer_element(std::string_view name_field) {
  const auto& table = core::ELEMENT_BY_SYMBOL;
  if (name_field.size() >= 2 && is_letter(name_field[0]) && is_letter(name_field[1])) {
    const std::size_t index = static_cast<std::size_t>(upper(name_field[0]) - 'A') * 27 +
                              static_cast<std::size_t>(lower(name_field[1]) - 'a') + 1;
    if (table[index] != 0) return table[index];
  }
  for (char c : name_field) {
    if (is_letter(c)) return table[static_cast<std::size_t>(upper(c) - 'A') * 27];
  }
  return 0;
}

}  // namespace trevanix::pdb
