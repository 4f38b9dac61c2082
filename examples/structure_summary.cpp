// structure-summary: reads structure files and prints one JSON line per file
// with what was read, so that files of one entry in different formats can be
// compared at a glance.
//
//   structure-summary [path...]   (default: every file of the test data folder)

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trevanix/core/io/format.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/front/detect.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/read_path.hpp"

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

// The file's bytes mapped, not read: choosing the format looks at bounded
// prefixes only, so only their pages are ever read. Empty for an empty file;
// none when the file cannot be opened or mapped.
class MappedFile {
 public:
  static std::optional<MappedFile> open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info{};
    MappedFile file;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      void* at = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED) {
        file.data_ = static_cast<const std::uint8_t*>(at);
        file.size_ = static_cast<std::size_t>(info.st_size);
      }
    }
    ::close(fd);
    if (file.data_ == nullptr && info.st_size != 0) return std::nullopt;
    return file;
  }
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

void summarise(const std::string& path) {
  std::optional<MappedFile> bytes = MappedFile::open(path);
  const std::string name = std::filesystem::path(path).filename().string();
  // The format the front door chooses: the content first, then the name.
  const std::optional<Format> detected =
      bytes ? trevanix::detect_format(bytes->bytes(), name)
            : std::optional<Format>(Format::from_name(path));
  const std::string head = "{\"file\":" + json_string(path) + ",\"format\":" +
                           json_string(detected ? format_name(*detected) : "unknown");
  if (!bytes) {
    std::cout << head << ",\"findings\":" << json_texts({"the file could not be opened"}) << "}\n";
    return;
  }
  bytes.reset();
  // Read by path, as a program reading a file would: the front door reads
  // it on the pool and frees it as soon as the reader is done with it.
  auto outcome = trevanix::read_path(path, name, ReadOptions{});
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
