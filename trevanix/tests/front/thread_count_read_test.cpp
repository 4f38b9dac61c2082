// A read gives the same structure and findings whatever number of threads
// the data-parallel pool may use: every test file, and tiled files large
// enough for the readers to work side by side.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/core/parallel/parallel_read.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/write_bcif.hpp"
#include "trevanix/pdb/pdb/text_source.hpp"

namespace trevanix {
namespace {

using testing::read_testdata;
using testing::texts;

struct Read {
  bool ok = false;
  std::vector<core::Diagnostic> findings;
  std::string shown;
  std::vector<std::uint8_t> bcif;
  // Every model's coordinates, as bits.
  std::vector<std::vector<std::uint32_t>> coordinates;
  // Models that differ, each with a topology of its own.
  bool ragged = false;
};

// The bytes handed over in reads of an odd size, as a file would be.
class BytesSource final : public pdb::TextSource {
 public:
  explicit BytesSource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  core::Result<std::size_t, core::Diagnostic> read(std::span<std::uint8_t> into) override {
    const std::size_t n = std::min({into.size(), bytes_.size() - at_, std::size_t{1'000'003}});
    std::memcpy(into.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::optional<core::Diagnostic> rewind() override {
    at_ = 0;
    return std::nullopt;
  }
  std::optional<std::uint64_t> size_hint() const override { return bytes_.size(); }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// With `format`, the bytes are read from a source as that PDB-family format.
Read read_once(const std::vector<std::uint8_t>& input, const std::string& name,
               std::optional<std::size_t> threads,
               std::optional<core::Format> format = std::nullopt) {
  std::optional<tbb::global_control> limit;
  if (threads) limit.emplace(tbb::global_control::max_allowed_parallelism, *threads);
  BytesSource source(input);
  auto read = format ? read_pdb_source(source, *format, core::ReadOptions{})
                     : read_buffer(input, name, core::ReadOptions{});
  Read out;
  if (!read) {
    out.findings.assign(read.error().begin(), read.error().end());
    out.shown = texts(read.error());
    return out;
  }
  out.ok = true;
  out.findings.assign(read->findings.begin(), read->findings.end());
  out.shown = texts(read->findings);
  const core::Structure& s = read->structure;
  out.ragged = s->coords.as_ragged() != nullptr;
  auto bytes = write_bcif_for_engine(handle::Structure(s));
  if (bytes) out.bcif = std::move(*bytes);
  const std::size_t models = std::max<std::size_t>(1, s->topology.models.len());
  for (std::uint32_t m = 0; m < models; ++m) {
    const auto snapshot = s.model_snapshot(m);
    if (!snapshot) continue;
    const auto positions = snapshot->structure.model_positions(snapshot->model);
    if (!positions) continue;
    std::vector<std::uint32_t> bits(positions->flat().size());
    std::memcpy(bits.data(), positions->flat().data(), bits.size() * sizeof(float));
    out.coordinates.push_back(std::move(bits));
  }
  return out;
}

// The read on all threads, after checking it against the one-thread read
// (from a source as `format` when given).
Read expect_same_read(const std::vector<std::uint8_t>& input, const std::string& name,
                      std::optional<core::Format> format = std::nullopt) {
  const Read one = read_once(input, name, 1, format);
  const Read all = read_once(input, name, std::nullopt, format);
  EXPECT_EQ(one.ok, all.ok) << name;
  EXPECT_TRUE(one.findings == all.findings)
      << name << "\none thread:\n" << one.shown << "all threads:\n" << all.shown;
  EXPECT_TRUE(one.bcif == all.bcif) << name << ": the structures differ";
  EXPECT_EQ(one.ragged, all.ragged) << name;
  EXPECT_TRUE(one.coordinates == all.coordinates) << name << ": the coordinates differ";
  return all;
}

TEST(ThreadCountRead, EveryTestFileReadsTheSameOnOneThreadAndOnAll) {
  const std::vector<std::string> files = {
      "173D.mmtf", "1GBT.cif",  "1GBT.xml",  "1aki.bcif", "1aki.cif",     "1aki.mmtf",
      "1aki.pdb",  "1dix.cif",  "1gbt.bcif.gz", "1l2y.bcif", "1l2y.cif", "1l2y.mmtf",
      "1l2y.pdb",  "1o1z.cif",  "1ubq-less-optional.mmtf", "2axd.bcif", "2axd.cif",
      "2axd.mmtf", "2axd.pdb",  "2d0f.bcif", "2d0f.cif",  "2d0f.mmtf", "2d0f.pdb",
      "3NJW-onlyrequired.mmtf", "3o5r.bcif", "3o5r.cif", "3o5r.mmtf", "3o5r.pdb", "5ugo.bcif",
      "5ugo.cif",  "5ugo.mmtf", "5ugo.pdb",  "README.md", "adk_open.pqr", "edge_altloc.cif",
      "edge_hetatm.pdb", "edge_res_ids.cif", "pdbqt_inputpdbqt.pdbqt"};
  for (const std::string& name : files) expect_same_read(read_testdata(name), name);
}

// 1aki.cif with its atom_site rows repeated `copies` times, each further
// copy its own chains, every row its own serial number; every seventh copy writes its atom names
// quoted, and comments and a multi-line text field stand among the
// categories after atom_site.
std::string tiled_1aki(int copies) {
  const auto raw = read_testdata("1aki.cif");
  const std::string text(raw.begin(), raw.end());
  std::istringstream lines(text);
  std::string line;
  std::string head;
  std::string tail;
  std::vector<std::string> tags;
  std::vector<std::vector<std::string>> rows;
  enum { Before, Header, Rows, After } at = Before;
  std::string pending_loop;
  while (std::getline(lines, line)) {
    if (at == Before) {
      if (line.rfind("loop_", 0) == 0) {
        pending_loop = line + "\n";
        continue;
      }
      if (line.rfind("_atom_site.", 0) == 0 && !pending_loop.empty()) {
        at = Header;
      } else {
        head += pending_loop + line + "\n";
        pending_loop.clear();
        continue;
      }
    }
    if (at == Header) {
      if (line.rfind("_atom_site.", 0) == 0) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        tags.push_back(tag);
        continue;
      }
      at = Rows;
    }
    if (at == Rows) {
      if (line.rfind("ATOM", 0) == 0 || line.rfind("HETATM", 0) == 0) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        rows.push_back(std::move(row));
        continue;
      }
      at = After;
    }
    tail += line + "\n";
  }
  const auto column = [&](std::string_view tag) {
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (tags[i] == tag) return i;
    }
    ADD_FAILURE() << "no " << tag;
    return std::size_t{0};
  };
  const std::size_t id = column("_atom_site.id");
  const std::size_t label_asym = column("_atom_site.label_asym_id");
  const std::size_t auth_asym = column("_atom_site.auth_asym_id");
  const std::size_t atom_name = column("_atom_site.label_atom_id");

  std::string out = head + "loop_\n";
  for (const std::string& tag : tags) out += tag + "\n";
  std::uint64_t serial = 1;
  for (int copy = 0; copy < copies; ++copy) {
    if (copy % 13 == 5) out += "# copy " + std::to_string(copy) + "\n";
    for (std::vector<std::string> row : rows) {
      row[id] = std::to_string(serial++);
      // The first copy keeps the chains the file's bonds name.
      if (copy != 0) {
        row[label_asym] += "c" + std::to_string(copy);
        row[auth_asym] += "c" + std::to_string(copy);
      }
      if (copy % 7 == 3) row[atom_name] = "\"" + row[atom_name] + "\"";
      for (const std::string& w : row) out += w + " ";
      out += "\n";
    }
  }
  out += "#\n_tiled.note\n;\nA text field\nof three\nlines\n;\n" + tail;
  return out;
}

TEST(ThreadCountRead, TiledFilesReadTheSameOnOneThreadAndOnAll) {
  // About 65,000 atoms; then some 270,000, enough for the atom_site values
  // to be lexed ahead on the pool.
  for (const int copies : {60, 250}) {
    const std::string cif = tiled_1aki(copies);
    ASSERT_GT(cif.size(), std::size_t{4} << 20);
    if (copies == 250) {
      ASSERT_GT(cif.size(), trevanix::core::kParallelReadBytes);
    }
    const std::string name = "tiled " + std::to_string(copies);
    const Read whole =
        expect_same_read(std::vector<std::uint8_t>(cif.begin(), cif.end()), name + ".cif");
    EXPECT_TRUE(whole.ok) << name << "\n" << whole.shown;
    ASSERT_EQ(whole.coordinates.size(), 1u) << name;
    EXPECT_GE(whole.coordinates[0].size(), 3u * 1'000 * static_cast<std::size_t>(copies)) << name;
    // The same structure written as BinaryCIF: its atoms are lowered on the
    // pool once there are enough of them.
    ASSERT_FALSE(whole.bcif.empty()) << name;
    const Read binary = expect_same_read(whole.bcif, name + ".bcif");
    EXPECT_TRUE(binary.ok) << name << "\n" << binary.shown;
    EXPECT_TRUE(binary.bcif == whole.bcif) << name << ": the BinaryCIF reads back differently";
    // A fault in the middle of the rows: its finding and position must agree.
    std::string broken = cif;
    const std::size_t middle = broken.find("\nATOM", broken.size() / 2);
    ASSERT_NE(middle, std::string::npos) << name;
    broken.insert(middle + 1, "'unclosed\n");
    const Read fault = expect_same_read(std::vector<std::uint8_t>(broken.begin(), broken.end()),
                                        name + " broken.cif");
    EXPECT_FALSE(fault.ok) << name;
    EXPECT_FALSE(fault.findings.empty()) << name;
  }
}

// 1aki.pdb's header, then its atom lines repeated `copies` times in each of
// `models` models, each copy a chain of its own. Every eleventh copy ends
// its lines with CR LF, every seventeenth leaves the element columns blank
// (inferred, with a finding per line). With `ragged` the last model
// lacks its last atom line, so the models are read again one by one.
std::string tiled_pdb(int copies, int models, bool ragged) {
  const auto raw = read_testdata("1aki.pdb");
  std::istringstream lines(std::string(raw.begin(), raw.end()));
  std::string head;
  std::vector<std::string> atoms;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ATOM", 0) == 0 || line.rfind("HETATM", 0) == 0) {
      line.resize(80, ' ');
      atoms.push_back(line);
    } else if (atoms.empty() && line.rfind("MODEL", 0) != 0) {
      head += line + "\n";
    }
  }
  static constexpr std::string_view kChains =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out = head;
  for (int model = 1; model <= models; ++model) {
    char number[32];
    std::snprintf(number, sizeof number, "MODEL     %4d", model);
    out += std::string(number) + "\n";
    int serial = 1;
    for (int copy = 0; copy < copies; ++copy) {
      const std::string_view end = copy % 11 == 4 ? "\r\n" : "\n";
      for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (ragged && model == models && copy + 1 == copies && i + 1 == atoms.size()) break;
        std::string line = atoms[i];
        char digits[16];
        std::snprintf(digits, sizeof digits, "%5d", serial++ % 100000);
        line.replace(6, 5, digits);
        line[21] = kChains[static_cast<std::size_t>(copy) % kChains.size()];
        if (copy % 17 == 9) line.replace(76, 2, "  ");
        out += line;
        out += end;
      }
      out += "TER\n";
    }
    out += "ENDMDL\n";
  }
  out += "END\n";
  return out;
}

TEST(ThreadCountRead, TiledPdbFilesReadTheSameOnOneThreadAndOnAll) {
  struct Case {
    const char* name;
    int copies;
    int models;
    bool ragged;
  };
  // Each some 17 MB: large enough for the atom lines to be parsed ahead.
  const Case cases[] = {
      {"one model", 200, 1, false},
      {"models alike", 100, 2, false},
      {"models that differ", 100, 2, true},
  };
  for (const Case& c : cases) {
    const std::string pdb = tiled_pdb(c.copies, c.models, c.ragged);
    ASSERT_GT(pdb.size(), trevanix::core::kParallelReadBytes) << c.name;
    const Read whole = expect_same_read(std::vector<std::uint8_t>(pdb.begin(), pdb.end()),
                                        std::string(c.name) + ".pdb");
    EXPECT_TRUE(whole.ok) << c.name << "\n" << whole.shown;
    ASSERT_EQ(whole.coordinates.size(), static_cast<std::size_t>(c.models)) << c.name;
    EXPECT_EQ(whole.ragged, c.ragged) << c.name;
    EXPECT_GE(whole.coordinates[0].size(), 3u * 200'000u / static_cast<std::size_t>(c.models));
    EXPECT_NE(whole.shown.find("element inferred"), std::string::npos) << c.name;
    // Handed over in pieces, the same text reads the same on any number of
    // threads, and as the text held whole.
    const Read pieces = expect_same_read(std::vector<std::uint8_t>(pdb.begin(), pdb.end()),
                                         std::string(c.name) + " from a source",
                                         core::Format::Pdb);
    EXPECT_TRUE(pieces.findings == whole.findings) << c.name << "\n" << pieces.shown;
    EXPECT_TRUE(pieces.bcif == whole.bcif) << c.name << ": the structures differ";
    EXPECT_TRUE(pieces.coordinates == whole.coordinates) << c.name;
  }
}

}  // namespace
}  // namespace trevanix
