// The state machine that turns the lines of one PDB-family text (or of one
// model of a ragged ensemble) into a structure record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/core/chunk/batched_chunk_builder.hpp"
#include "trevanix/core/column/presence.hpp"
#include "trevanix/core/coords/coordinate_block.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/io/format.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/core/topology/optional_symbol.hpp"
#include "trevanix/pdb/pdb/header_records.hpp"
#include "trevanix/pdb/pdb/lines.hpp"
#include "trevanix/pdb/pdb/variant_fields.hpp"
#include "parsed_atom.hpp"

namespace trevanix::pdb {

// The fields of one ATOM or HETATM line as texts borrowed from the line (or
// from `name_buffer`). Trimmed unless noted.
struct AtomFields {
  bool het = false;
  std::string_view serial;      // hybrid-36 decoding trims it
  std::string_view name;
  std::string_view name_field;  // untrimmed, for element inference
  std::string_view alt_loc;
  std::string_view res_name;
  std::string_view chain;
  std::string_view res_num;  // hybrid-36 decoding trims it
  std::string_view ins_code;
  std::string_view x, y, z;
  std::string_view occupancy;
  std::string_view b_factor;
  std::string_view element;
  VariantFields extras;
  // A whitespace-separated PQR name shorter than four bytes, placed as a
  // column-aligned file places it (one blank first) so that inference reads
  // it the same way.
  std::array<char, 4> name_buffer{};

  // `name_field` may point into `name_buffer`: a copy would keep
  // pointing into the original, so the fields stay where they were filled.
  AtomFields() = default;
  AtomFields(const AtomFields&) = delete;
  AtomFields& operator=(const AtomFields&) = delete;
};

// Fixed columns for PDB and PDBQT; whitespace-separated tokens for PQR.
// Fills a freshly constructed `f`.
void atom_fields(std::string_view line, core::Format dialect, AtomFields& f);

// The element an atom name suggests: a leading two-letter symbol when the
// field starts with two letters that name one, else the first letter as a
// one-letter symbol; 0 when neither names an element.
std::uint8_t infer_element(std::string_view name_field);

// The CONECT pairs of a file, indexed once for all models of a ragged
// ensemble. Lines that repeat a pair resolve alike, so each distinct pair is
// resolved once per model; only findings are made per line.
struct ConectPairs {
  struct Pair {
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    core::ByteSpan span;
  };
  // Every pair in file order, and the distinct pair it repeats.
  std::vector<Pair> pairs;
  std::vector<std::uint32_t> distinct_of;
  // Per distinct pair: its serials and how many lines give it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> distinct;
  std::vector<std::uint32_t> lines;
  // Sorted (serial, distinct pair) for both ends: the pairs that name a
  // serial are one equal range.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_serial;
};

class ReadState;

// What the header records and CONECT lines of a file give every model of a
// ragged ensemble, read once and shared: each model starts as if it had
// read those lines itself, without reading or copying them again.
struct Prologue {
  core::EntryMetadata entry;
  std::optional<core::UnitCell> cell;
  // The findings of those lines in the order they were made.
  std::vector<core::Diagnostic> findings;
  // The worst severity of findings[i] and every finding after it.
  std::vector<core::Severity> worst_from;
  std::shared_ptr<const PdbHeaders> headers;  // null without header records
  std::shared_ptr<const ConectPairs> conect;  // null without CONECT pairs
};

class ReadState {
 public:
  ReadState(const core::ReadOptions& options, core::Format dialect);
  // A model of a ragged ensemble that starts after `prologue`.
  ReadState(const core::ReadOptions& options, core::Format dialect, const Prologue& prologue);

  // Reads the header and CONECT lines once for all models.
  static Prologue read_prologue(std::span<const Line> lines, const core::ReadOptions& options,
                                core::Format dialect);

  // Room for about this many atoms, from the size of the input. A read of
  // many atoms on a pool of more than one thread hands its atoms to the
  // chunk builder in batches, whose whole chunks are built on the pool.
  void reserve_atoms(std::uint32_t n);

  // Consumes one line. Never fails: problems become findings.
  void line(const Line& line);
  // Consumes an ATOM (or, with `het`, HETATM) line parsed beforehand.
  void atom_line(const Line& line, bool het, const ParsedAtom& parsed);
  // Sets the frames-mismatch flag when the last model's atom count differs
  // from the first's; only meaningful once dense frames started.
  void check_last_frame();
  bool frames_mismatch() const { return frames_mismatch_; }

  // Consumes the state: the structure with its findings, or the findings.
  core::Result<core::ReadSuccess, core::Findings> finish() &&;

 private:
  struct ConectPair {
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    core::ByteSpan span;
  };
  // The residue that atom lines are compared against.
  struct ResidueKey {
    std::int64_t number = 0;
    core::SymbolId chain = 0;
    core::OptionalSymbol ins_code;
    friend bool operator==(const ResidueKey&, const ResidueKey&) = default;
  };
  // A small direct-mapped memo of recent interned texts of up to eight
  // bytes: atom, residue and chain names repeat on nearly every line.
  struct InternMemo {
    std::uint64_t key = 0;
    std::uint8_t length = 0xFF;
    core::SymbolId symbol = 0;
  };

  void push(core::Diagnostic finding) { findings_.push(std::move(finding)); }
  core::SymbolId intern(std::string_view text) { return intern(text, short_text_key(text)); }
  // `key` is short_text_key(text).
  core::SymbolId intern(std::string_view text, std::uint64_t key);

  void later_model_atom(const Line& line, const ParsedAtom& parsed, bool het,
                        const ResidueKey& key, core::SymbolId name, core::SymbolId res_name,
                        std::uint32_t alt_id);
  bool agrees_with_first_model(std::uint32_t atom, std::uint8_t element, const ResidueKey& key,
                               core::SymbolId name, core::SymbolId res_name, std::uint32_t alt_id,
                               bool het, float occupancy, core::Presence occupancy_presence,
                               float b_factor, core::Presence b_factor_presence,
                               std::uint32_t serial, bool position_recorded);
  bool extras_agree(std::uint32_t atom, const VariantFields& extras) const;
  void read_extras(const Line& line, const VariantFields& extras);
  // The parsed position, or a finding that the line has none.
  std::optional<core::Point3> position_of(const Line& line, const ParsedAtom& parsed);

  void model_record(const Line& line);
  void finish_frame();
  void close_chain();
  void close_residue();
  void conect(const Line& line);
  void header(const Line& line);
  void title(const Line& line);
  void method(const Line& line);
  void cell(const Line& line);

  // (serial, atom) of the stored atoms that have a serial, in atom order,
  // from the atoms' own serial column once the chunks are built: the serial
  // map costs memory only when CONECT pairs need it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> serial_atoms() const;
  void resolve_bonds();
  // The same against the shared pairs: the cost is this model's atoms and
  // the pairs that name them, plus the findings that are kept.
  void resolve_shared_bonds();
  void build_annotations();

  const core::ReadOptions* options_;
  core::Format dialect_;
  core::StructureData data_ = core::StructureData::empty();
  core::BatchedChunkBuilder builder_;
  core::Diagnostics findings_;

  // Dense frames: frame 0 is the first model's block.
  core::CoordinateBlock current_block_;
  std::vector<core::CoordinateBlock> finished_blocks_;

  std::vector<std::int32_t> model_numbers_;
  std::int32_t model_number_ = 1;
  std::uint8_t model_state_ = 0;  // 0 none yet, 1 reading, 2 ignoring the rest

  bool chain_open_ = false;
  core::SymbolId chain_id_ = 0;
  std::uint32_t chain_first_residue_ = 0;
  bool entity_created_ = false;
  core::EntityIndex entity_ = 0;

  bool residue_open_ = false;
  ResidueKey residue_;

  std::uint32_t residues_ = 0;     // rows created
  std::uint32_t first_atoms_ = 0;  // atoms stored for the first model
  std::uint32_t model_atoms_ = 0;  // atoms of the current model
  bool atom_stored_ = false;
  bool dense_started_ = false;
  bool frames_mismatch_ = false;
  std::size_t frame_cursor_ = 0;
  std::uint32_t first_model_atoms_ = 0;  // fixed when dense frames start

  std::vector<std::pair<double, core::Presence>> charges_;
  std::vector<std::pair<double, core::Presence>> radii_;
  std::vector<std::pair<core::SymbolId, core::Presence>> atom_types_;

  std::vector<ConectPair> conect_;
  std::vector<PdbHeaderRecord> headers_;
  // Set for a model of a ragged ensemble: they stand for the lines above.
  std::shared_ptr<const PdbHeaders> shared_headers_;
  std::shared_ptr<const ConectPairs> shared_conect_;

  // Some hundred distinct names (atoms of the usual residues, residues,
  // chains) are in play at once; 64 slots let them evict one another.
  std::array<InternMemo, 256> memo_{};
};

}  // namespace trevanix::pdb
