// structure-summary: reads structure files and prints one JSON line per file
// with what was read, so that files of one entry in different formats can be
// compared at a glance.
//
//   structure-summary [path...]   (default: every file of the test data folder)

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "trevanix/cif/lower/lower_model.hpp"
#include "trevanix/cif/lower/ragged.hpp"
#include "trevanix/cif/pdbml/parse_pdbml.hpp"
#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/io/format.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace {

using trevanix::core::Findings;
using trevanix::core::Format;
using trevanix::core::ReadOptions;
using trevanix::core::Structure;

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string json_texts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + json_string(texts[i]);
  return out + "]";
}

std::vector<std::string> rendered(const Findings& findings) {
  std::vector<std::string> out;
  for (const auto& d : findings) out.push_back(d.text());
  return out;
}

std::string format_name(Format format) {
  switch (format) {
    case Format::Mmcif:
      return "mmcif";
    case Format::Pdbml:
      return "pdbml";
    default:
      break;
  }
  std::string name(format.name());
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

std::optional<std::string> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A read that passed the gate, or the texts of why it did not.
struct Outcome {
  std::optional<Structure> structure;
  std::vector<std::string> findings;
};

Outcome read_mmcif(const std::string& bytes, const ReadOptions& options) {
  auto result = trevanix::cif::read_with_metadata(bytes, options);
  if (!result) return {std::nullopt, rendered(result.error())};
  return {std::move(result->structure), rendered(result->findings)};
}

// PDBML: one lowering of every model when they share their atoms, else one
// lowering per model joined as a ragged ensemble; then the strictness gate.
Outcome read_pdbml(const std::string& bytes, const ReadOptions& options) {
  using trevanix::core::Code;
  auto document = trevanix::cif::parse_pdbml_document(bytes);
  if (!document) return {std::nullopt, {trevanix::cif::PdbmlReadError::from(document.error()).text()}};
  const trevanix::cif::DataBlock& block = document->blocks.front();
  const trevanix::cif::Category* atom_site = block.category("atom_site");
  if (!atom_site) return {std::nullopt, {trevanix::cif::PdbmlReadError::lowering(0).text()}};

  auto [structure, findings] = trevanix::cif::lower_model(block, *atom_site, options, std::nullopt);
  const bool differ = std::any_of(findings.begin(), findings.end(), [](const auto& d) {
    return d.code == Code::E(3010) || d.code == Code::E(3401);
  });
  if (differ && !options.first_model_only) {
    std::vector<std::int64_t> numbers;
    const auto* column = atom_site->column("pdbx_PDB_model_num");
    for (std::size_t r = 0; column && r < column->size(); ++r) {
      const std::int64_t n = column->values[r].as_integer().value_or(1);
      if (numbers.empty() || numbers.back() != n) numbers.push_back(n);
    }
    std::vector<Structure> models;
    trevanix::core::Diagnostics diagnostics;
    std::vector<std::int64_t> kept;
    for (const std::int64_t n : numbers) {
      if (std::find(kept.begin(), kept.end(), n) != kept.end()) continue;
      auto [model, model_findings] = trevanix::cif::lower_model(block, *atom_site, options, n);
      models.push_back(std::move(model));
      diagnostics.extend(std::move(model_findings));
      kept.push_back(n);
    }
    std::tie(structure, findings) =
        trevanix::cif::assemble_ragged(block, options.skip_metadata, std::move(models), kept, std::move(diagnostics));
  }
  auto gated = options.finish(std::move(structure), std::move(findings));
  if (!gated) {
    std::vector<std::string> texts = {trevanix::cif::PdbmlReadError::lowering(gated.error().size()).text()};
    for (auto& t : rendered(gated.error())) texts.push_back(std::move(t));
    return {std::nullopt, std::move(texts)};
  }
  return {std::move(gated->structure), rendered(gated->findings)};
}

void summarise(const std::string& path) {
  const Format format = Format::from_name(path);
  const std::string head = "{\"file\":" + json_string(path) + ",\"format\":" + json_string(format_name(format));
  if (format != Format::Mmcif && format != Format::Pdbml) {
    std::cout << head << ",\"skipped\":true}\n";
    return;
  }
  const auto bytes = read_bytes(path);
  if (!bytes) {
    std::cout << head << ",\"findings\":" << json_texts({"the file could not be opened"}) << "}\n";
    return;
  }
  const ReadOptions options;
  const Outcome outcome = format == Format::Mmcif ? read_mmcif(*bytes, options) : read_pdbml(*bytes, options);
  if (!outcome.structure) {
    std::cout << head << ",\"findings\":" << json_texts(outcome.findings) << "}\n";
    return;
  }
  const Structure& whole = *outcome.structure;
  // A ragged ensemble is counted by its first model.
  Structure first = whole;
  if (const auto* ragged = whole->coords.as_ragged(); ragged && !ragged->models.empty()) first = ragged->models[0];
  double sum[3] = {0, 0, 0};
  const auto positions = first.positions();
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const auto p = positions[i];
    if (p[0] != p[0] || p[1] != p[1] || p[2] != p[2]) continue;  // not recorded
    for (int k = 0; k < 3; ++k) sum[k] += p[k];
  }
  char xyz[128];
  std::snprintf(xyz, sizeof xyz, "[%.3f,%.3f,%.3f]", sum[0], sum[1], sum[2]);
  std::cout << head << ",\"models\":" << whole->topology.models.len() << ",\"chains\":"
            << first->topology.chains.len() << ",\"residues\":" << first->topology.residues.len()
            << ",\"atoms\":" << first.atom_count() << ",\"bonds\":" << first->bonds.size() << ",\"xyz\":" << xyz
            << ",\"findings\":" << json_texts(outcome.findings) << "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty()) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(VX_TESTDATA_DIR, ec)) {
      if (entry.is_regular_file()) paths.push_back(entry.path().string());
    }
    if (ec) {
      std::cerr << "structure-summary: cannot list " << VX_TESTDATA_DIR << ": " << ec.message() << "\n";
      return 1;
    }
    std::sort(paths.begin(), paths.end());
  }
  for (const auto& path : paths) summarise(path);
  return 0;
}
