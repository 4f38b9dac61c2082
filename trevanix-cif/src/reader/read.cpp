/*
 * Reads a CIF text into one structure, with its findings and the stored document. A lexer and a
 * parse state drive the sink, which lowers atom_site rows while they arrive, and the shape it
 * recorded then decides the path. A single consistent atom_site loop with rows goes to the dense
 * assembly, where models share one topology, or to the ragged one, where each model keeps its own.
 * Both read the finished block's metadata again before the models are completed, and both end at
 * the gate of the read options.
 */
#include "trevanix/cif/reader/read.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

#include "reader/direct_sink.hpp"
#include "trevanix/cif/lexer/lexer.hpp"
#include "trevanix/cif/lower/finish_model.hpp"
#include "trevanix/cif/lower/metadata.hpp"
#include "trevanix/cif/lower/ragged.hpp"
#include "trevanix/cif/parser/parse_state.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/topology/model_table.hpp"

namespace trevanix::cif {

namespace {

using core::Code;
using core::Diagnostic;
using core::Diagnostics;
using core::Findings;
using reader::DenseModels;
using reader::RaggedModels;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Findings only(Diagnostic finding) {
  Diagnostics d;
  d.push(std::move(finding));
  return std::move(d).finish();
}

Diagnostic no_coordinates() {
  return Diagnostic(Code::E(2001))
      .with_message("the block contains no coordinates")
      .with_category("atom_site");
}

bool holds_short_loop(const Findings& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Diagnostic& d) { return d.code == Code::E(1103); });
}

// The options' own finish decides whether the findings let the structure through. When it refuses,
// the caller gets the findings it returns and neither structure nor document.
core::Result<ReadWithMetadata, Findings> gate(const core::ReadOptions& options,
                                              core::Structure structure, Findings findings,
                                              Document document) {
  auto gated = options.finish(std::move(structure), std::move(findings));
  if (!gated) return core::err(std::move(gated).error());
  core::ReadSuccess success = std::move(gated).value();
  return ReadWithMetadata{std::move(success.structure), std::move(success.findings),
                          std::move(document)};
}

core::Result<ReadWithMetadata, Findings> assemble_dense(const core::ReadOptions& options,
                                                        Document document, DenseModels models,
                                                        Findings read_findings) {
  // A model exists only if the sink found a block when atom_site began, so front() has something
  // to return.
  const DataBlock& block = document.blocks.front();
  reader::StreamModelParts& first = models.first;
  Findings first_findings = std::move(first.findings).finish();
  // Findings are gathered in reading order: the parse, the first model, the metadata, then each
  // further frame.
  Diagnostics collector = Diagnostics::with_capacity(first_findings.size() + read_findings.size());
  collector.extend(std::move(read_findings));
  collector.extend(std::move(first_findings));
  // The first model was seeded with just the metadata that stood before atom_site, and the
  // findings of that reading were dropped. Without this second reading, categories that follow the
  // atoms would be missed.
  metadata::refresh(block, options.skip_metadata, first.data, collector);

  // numbers and blocks run in parallel: entry i of both belongs to the same model, and the first
  // model leads.
  std::vector<std::int64_t> numbers{first.model_num};
  std::vector<core::CoordinateBlock> blocks;
  blocks.push_back(std::move(first.coordinates));
  for (reader::StreamFrameParts& frame : models.frames) {
    numbers.push_back(frame.model_num);
    blocks.push_back(std::move(frame.coordinates));
    collector.extend(std::move(frame.findings).finish());
  }

  // One count serves every model, because a dense ensemble shares the first model's chains. A
  // count beyond 32 bits leaves it at 0 and adds a finding.
  std::uint32_t chain_count = 0;
  if (first.data.topology.chains.len() > std::numeric_limits<std::uint32_t>::max()) {
    collector.push(Diagnostic(Code::E(1901)));
  } else {
    chain_count = static_cast<std::uint32_t>(first.data.topology.chains.len());
  }
  core::ModelTable table;
  for (const std::int64_t number : numbers) {
    // A number outside the 32-bit range is kept as the largest one and reported: 3000000000 is
    // stored as 2147483647. The model itself stays, so the table still lines up with the
    // coordinate blocks.
    std::int32_t stored = std::numeric_limits<std::int32_t>::max();
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
      stored = static_cast<std::int32_t>(number);
    } else {
      collector.push(Diagnostic(Code::E(1202))
                         .with_message("model number is outside the supported integer range")
                         .with_category("atom_site"));
    }
    if (!table.push(stored, chain_count)) collector.push(Diagnostic(Code::E(3001)));
  }
  first.data.topology.models = std::move(table);

  core::CoordinateStore coordinates;
  if (blocks.size() == 1) {
    coordinates = core::CoordinateStore::Single{std::move(blocks.front())};
  } else {
    coordinates = core::CoordinateStore::Dense{std::move(blocks)};
  }
  // The skipped rows go along so that a bond to an atom left out on purpose is not taken for an
  // unknown partner. With first_model_only and row models 1, 1, 2, the third row is such an atom.
  auto [structure, findings] = entry::finish_model(
      block, std::move(first.data), std::move(collector), std::move(coordinates), first.skipped);
  return gate(options, std::move(structure), std::move(findings), std::move(document));
}

core::Result<ReadWithMetadata, Findings> assemble_ragged_models(const core::ReadOptions& options,
                                                                Document document,
                                                                RaggedModels models,
                                                                Findings read_findings) {
  const DataBlock& block = document.blocks.front();
  Diagnostics collector = Diagnostics::with_capacity(read_findings.size());
  collector.extend(std::move(read_findings));
  std::vector<core::Structure> structures;
  std::vector<std::int64_t> numbers;
  // Filled by every finish_model call in the loop, so it must outlive the loop and can be reported
  // only after it.
  bonds::EnsembleConnections connections;
  structures.reserve(models.models.size());
  numbers.reserve(models.models.size());
  // Every model began from the same record: the block's metadata is read once
  // for all of them where it can be.
  std::optional<metadata::SharedRefresh> shared;
  if (models.base) shared.emplace(block, options.skip_metadata, *models.base);
  for (reader::StreamModelParts& model : models.models) {
    // Each model gets a collector of its own, because finish_model consumes it. What comes back is
    // appended to the common one, which keeps the findings in model order.
    Findings own = std::move(model.findings).finish();
    Diagnostics model_collector = Diagnostics::with_capacity(own.size());
    model_collector.extend(std::move(own));
    if (shared) {
      shared->apply(model.data, model_collector);
    } else {
      metadata::refresh(block, options.skip_metadata, model.data, model_collector);
    }
    auto [structure, findings] = entry::finish_model(
        block, std::move(model.data), std::move(model_collector),
        core::CoordinateStore::Single{std::move(model.coordinates)}, model.skipped, &connections);
    structures.push_back(std::move(structure));
    collector.extend(std::move(findings));
    // Passed on at full 64-bit width, in the same order as the structures; no clamping happens
    // here, unlike in the dense assembly.
    numbers.push_back(model.model_num);
  }
  connections.report(collector);
  auto [structure, findings] = assemble_ragged(block, options.skip_metadata, std::move(structures),
                                               numbers, std::move(collector));
  return gate(options, std::move(structure), std::move(findings), std::move(document));
}

}  // namespace

// The sink stores these categories whatever the caller's filter says, because the assemblies read
// them from the document afterwards. Names must match exactly, case included. atom_site is not
// among them, so its values are stored only if the filter asks for them.
bool is_metadata_category(std::string_view category) {
  static constexpr std::array<std::string_view, 12> kMetadata = {
      "cell",        "entry",          "exptl",       "struct",          "refine",
      "entity",      "struct_ref",     "struct_asym", "struct_conn",     "struct_ref_seq",
      "entity_poly", "entity_poly_seq"};
  return std::find(kMetadata.begin(), kMetadata.end(), category) != kMetadata.end();
}

core::Result<ReadWithMetadata, Findings> read_with_metadata(std::string_view input,
                                                            const core::ReadOptions& options,
                                                            const CategoryFilter& keep) {
  if (const auto bad = check_text(input)) return core::err(only(lex_finding(*bad)));
  // A byte-order mark is no token; positions still count from the file's
  // first byte, lines and columns from the first character after the mark.
  const std::uint64_t skipped = input.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  // The lexer counts from the text after the mark, so its offset 0 is byte 3 of a marked file; the
  // parse state is given the difference.
  Lexer lexer(input.substr(skipped));
  ParseState<reader::DirectSink> state(reader::DirectSink(options, keep, input.size()), skipped);
  // An incomplete parse discards any models already lowered and returns only the findings.
  if (state.run(lexer) != ParseEnd::Complete) return core::err(std::move(state.findings).finish());

  reader::DirectOutput out = std::move(state.sink).finish();
  Findings read_findings = std::move(state.findings).finish();
  const reader::Projection& shape = out.projection;
  if (!shape.saw_atom_site) return core::err(only(no_coordinates()));

  // Rows were lowered before the whole shape was known, so the models count only now. A repeated
  // item, a scalar atom_site value or a second atom_site loop each rules them out.
  if (shape.atom_site_consistent && shape.atom_site_loops == 1 && shape.atom_site_rows > 0) {
    // The sink notes a finding here when atom_site began with no block stored. It then made no
    // builder, so there are no models to assemble.
    if (!out.sink_findings.empty()) {
      Diagnostics d = Diagnostics::with_capacity(out.sink_findings.size());
      d.extend(std::move(out.sink_findings));
      return core::err(std::move(d).finish());
    }
    if (auto* dense = std::get_if<DenseModels>(&out.models)) {
      return assemble_dense(options, std::move(out.document), std::move(*dense),
                            std::move(read_findings));
    }
    if (auto* ragged = std::get_if<RaggedModels>(&out.models)) {
      return assemble_ragged_models(options, std::move(out.document), std::move(*ragged),
                                    std::move(read_findings));
    }
    return core::err(only(no_coordinates()));
  }

  // A short loop already explains the broken shape, so its findings go back without the atom_site
  // error on top.
  if (holds_short_loop(read_findings)) return core::err(std::move(read_findings));
  Diagnostics d = Diagnostics::with_capacity(read_findings.size() + 1);
  d.extend(std::move(read_findings));
  // A run is recorded only when a row of an atom_site loop ends. An empty list therefore means no
  // row was completed, as with scalar items alone; otherwise there were rows and the layout is at
  // fault.
  d.push(Diagnostic(Code::E(1104))
             .with_category("atom_site")
             .with_message(shape.model_runs.empty()
                               ? "atom_site does not contain complete coordinate rows"
                               : "atom_site is split across scalar, repeated, or duplicate "
                                 "loop items"));
  return core::err(std::move(d).finish());
}

}  // namespace trevanix::cif
