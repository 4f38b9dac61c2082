#include "trevanix/front/read_buffer.hpp"

#include <new>
#include <stdexcept>
#include <utility>

#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/bond/implied_bonds.hpp"
#include "trevanix/core/io/compression.hpp"
#include "trevanix/core/io/input_findings.hpp"
#include "trevanix/core/io/limits.hpp"
#include "trevanix/front/detect.hpp"
#include "trevanix/front/pdbml_models.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"
#include "trevanix/pdb/pdb/read.hpp"

namespace trevanix {

using core::err;

namespace {

// The metadata step after a CIF-family reader; the document is dropped here
// in every case.
ReadOutcome after_cif_reader(core::Result<cif::ReadWithMetadata, core::Findings> read,
                             const core::ReadOptions& options) {
  if (!read) return err(std::move(read).error());
  cif::ReadWithMetadata done = std::move(read).value();
  if (options.skip_metadata) return core::ReadSuccess{std::move(done.structure), std::move(done.findings)};
  return attach_materialized_cif_metadata(options, std::move(done.structure), std::move(done.findings));
}

ReadOutcome read_mmtf(std::span<const std::uint8_t> input, const core::ReadOptions& options,
                      const std::function<void()>& release_input) {
  // MMTF lowering reports no warnings, so there is nothing to gate.
  auto read = pdb::mmtf::read_mmtf(input, options, release_input);
  if (!read) return err(core::Findings::from(std::move(read).error()));
  return core::ReadSuccess{std::move(read).value(), core::Findings{}};
}

// Archive files list only the bonds between residues; the bonds inside
// residues are judged from distances, set up here once the read has passed
// its gate and made on the first request for bonds, so that a read that
// never asks (or fails) costs nothing more. An MMTF file lists the bonds of its
// residues itself, which then take none; one that leaves them out is
// treated like the others, so that a structure and the BinaryCIF it is
// written to (which leaves inferred bonds out) read to the same bonds.
ReadOutcome add_implied_bonds(ReadOutcome read, const core::ReadOptions& options) {
  if (!read || options.file_bonds_only) return read;
  core::ReadSuccess done = std::move(read).value();
  done.structure = core::with_implied_bonds(done.structure);
  return done;
}

ReadOutcome read_as_format(std::span<const std::uint8_t> input, core::Format format,
                           const core::ReadOptions& options, const std::function<void()>& release_input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  switch (format) {
    case core::Format::Mmcif:
      return add_implied_bonds(
          after_cif_reader(cif::read_with_metadata(text, options, keep_non_model_extension_category), options),
          options);
    case core::Format::Pdbml: return add_implied_bonds(read_pdbml(text, options), options);
    case core::Format::BinaryCif:
      return add_implied_bonds(
          after_cif_reader(
              bcif::read_with_metadata(input, options, keep_non_model_extension_category, release_input), options),
          options);
    case core::Format::Mmtf: return add_implied_bonds(read_mmtf(input, options, release_input), options);
    case core::Format::Pdb:
    case core::Format::Pqr:
    case core::Format::Pdbqt: return add_implied_bonds(pdb::read_as(input, options, format), options);
    default: break;
  }
  return err(core::Findings::from(format_not_determined(std::nullopt)));
}

}  // namespace

ReadOutcome read_pdb_source(pdb::TextSource& source, core::Format format,
                            const core::ReadOptions& options) {
  const std::uint64_t size = source.size_hint().value_or(0);
  try {
    switch (format) {
      case core::Format::Pdb:
      case core::Format::Pqr:
      case core::Format::Pdbqt: return add_implied_bonds(pdb::read_as(source, options, format), options);
      default: break;
    }
    return err(core::Findings::from(format_not_determined(std::nullopt)));
  } catch (const std::bad_alloc&) {
    return err(core::Findings::from(core::Limits::exceeded("memory", size)));
  } catch (const std::length_error&) {
    return err(core::Findings::from(core::Limits::exceeded("memory", size)));
  }
}

bool keep_non_model_extension_category(std::string_view /*category*/) { return false; }

ReadOutcome attach_materialized_cif_metadata(const core::ReadOptions& options, core::Structure structure,
                                             core::Findings findings) {
  // The findings are already finished once by the reader's gate; the gate
  // carries their worst severity and suppressed count into the new list and
  // replaces the old suppression note, so nothing is counted twice.
  return options.finish(std::move(structure), std::move(findings));
}

ReadOutcome read_buffer(std::span<const std::uint8_t> input, std::optional<std::string_view> name,
                        const core::ReadOptions& options) {
  return read_buffer(input, name, options, {});
}

ReadOutcome read_buffer(std::span<const std::uint8_t> input, std::optional<std::string_view> name,
                        const core::ReadOptions& options, const std::function<void()>& release_input) {
  // Packed input is refused whatever format was asked for: no reader of
  // ours takes it, and BinaryCIF or MMTF would misread its first byte as
  // MessagePack.
  if (const auto container = core::decode::compression_container(input)) {
    return err(core::Findings::from(core::decode::unsupported(*container)));
  }
  // The readers bound what an input may build by its length, but memory is
  // shared with the caller: an allocation that fails anyway ends this read
  // with a finding instead of unwinding into the caller (or Python).
  try {
    if (options.format) return read_as_format(input, *options.format, options, release_input);
    const std::optional<core::Format> format = detect_format(input, name);
    if (!format) return err(core::Findings::from(format_not_determined(name)));
    return read_as_format(input, *format, options, release_input);
  } catch (const std::bad_alloc&) {
    return err(core::Findings::from(core::Limits::exceeded("memory", input.size())));
  } catch (const std::length_error&) {
    return err(core::Findings::from(core::Limits::exceeded("memory", input.size())));
  }
}

}  // namespace trevanix
