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
#include <span>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "trevanix/core/io/format.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/front/detect.hpp"
#include "trevanix/front/read_buffer.hpp"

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
          std::snprintf(buf, sizeof buf, "\\u%04x",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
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

// Each distinct finding text once, in the order first met, with its count
// when it repeats: a file whose every atom raises the same warning gives one
// line, not one per atom.
std::vector<std::string> rendered(const Findings& findings) {
  std::vector<std::string> texts;
  std::vector<std::size_t> counts;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& d : findings) {
    auto [at, fresh] = index.try_emplace(d.text(), texts.size());
    if (fresh) {
      texts.push_back(at->first);
      counts.push_back(0);
    }
    ++counts[at->second];
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (counts[i] > 1) texts[i] += " (" + std::to_string(counts[i]) + " times)";
  }
  return texts;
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
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return name;
}

// The file in one buffer sized from its length, read in one call: a string
// stream would grow and copy its buffer over and again and copy it once more
// on the way out.
std::optional<std::string> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) {
    // No length to size from (a pipe): the stream it is.
    in.clear();
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return std::nullopt;
  // A file that grew meanwhile is read to its end all the same.
  if (in.peek() != std::ifstream::traits_type::eof()) {
    std::ostringstream rest;
    rest << in.rdbuf();
    bytes += rest.str();
  }
  return bytes;
}

void summarise(const std::string& path) {
  const auto bytes = read_bytes(path);
  const std::string name = std::filesystem::path(path).filename().string();
  // The format the front door chooses: the content first, then the name.
  const std::optional<Format> detected =
      bytes ? trevanix::detect_format(std::span<const std::uint8_t>(
                                          reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                          bytes->size()),
                                      name)
            : std::optional<Format>(Format::from_name(path));
  const std::string head = "{\"file\":" + json_string(path) + ",\"format\":" +
                           json_string(detected ? format_name(*detected) : "unknown");
  if (!bytes) {
    std::cout << head << ",\"findings\":" << json_texts({"the file could not be opened"}) << "}\n";
    return;
  }
  auto outcome = trevanix::read_buffer(*bytes, name, ReadOptions{});
  if (!outcome) {
    std::cout << head << ",\"findings\":" << json_texts(rendered(outcome.error())) << "}\n";
    return;
  }
  const std::vector<std::string> findings = rendered(outcome->findings);
  const Structure& whole = outcome->structure;
  // A ragged ensemble is counted by its first model.
  Structure first = whole;
  if (const auto* ragged = whole->coords.as_ragged(); ragged && !ragged->models.empty())
    first = ragged->models[0];
  double sum[3] = {0, 0, 0};
  const auto positions = first.positions();
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const auto p = positions[i];
    if (p[0] != p[0] || p[1] != p[1] || p[2] != p[2]) continue;  // not recorded
    for (int k = 0; k < 3; ++k) sum[k] += p[k];
  }
  char xyz[128];
  std::snprintf(xyz, sizeof xyz, "[%.3f,%.3f,%.3f]", sum[0], sum[1], sum[2]);
  std::cout << head << ",\"models\":" << whole->topology.models.len()
            << ",\"chains\":" << first->topology.chains.len()
            << ",\"residues\":" << first->topology.residues.len()
            << ",\"atoms\":" << first.atom_count() << ",\"bonds\":" << first->bonds.size()
            << ",\"xyz\":" << xyz << ",\"findings\":" << json_texts(findings) << "}\n";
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
      std::cerr << "structure-summary: cannot list " << VX_TESTDATA_DIR << ": " << ec.message()
                << "\n";
      return 1;
    }
    std::sort(paths.begin(), paths.end());
  }
  for (const auto& path : paths) summarise(path);
  return 0;
}
