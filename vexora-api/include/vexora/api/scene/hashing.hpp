// The content hash that names a structure in a scene document: SHA-256 over
// a fixed little-endian byte stream of what a provider gives, so that the
// same atoms, bonds and names hash alike in every run and every build, and
// any change of them changes the hash.
//
// The stream, in order: the atom count N as u64; N coordinate rows of three
// f32 bit patterns; per topology atom its element byte and residue u32; per
// bond its two atom u32s and its aromatic byte; then, only when the provider
// yields the full structure, per chain its two chain names and, per residue
// of its run, three residue names, the label and author sequence numbers as
// i32, the hetero byte and, per atom of the residue's run, its atom name,
// author atom name and alternate-location symbol. A text is its byte length
// as u64 and its bytes; an absent text is the length 0 alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vexora/api/hash/sha256.hpp"
#include "vexora/core/structure/source.hpp"

namespace vexora::api {

// 64 lower-case hexadecimal digits. Never fails.
std::string structure_hash(const core::MolecularProvider& provider);

// Appends one text of the stream: its length as u64, then its bytes; none
// is written exactly as an empty text.
void hash_text(Sha256& hasher, std::optional<std::string_view> text);

}  // namespace vexora::api
