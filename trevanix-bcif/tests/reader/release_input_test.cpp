// A read that gives its input back before building the structure reads the
// same as one that keeps it: the input is given back once, only on the way
// to a structure, and nothing reads it afterwards (the test scribbles over
// it there), the undecoded atom_site columns of an ensemble included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reader/bcif_file.hpp"
#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/bcif/writer/structure.hpp"

namespace {

using namespace bcif_test;
using trevanix::bcif::read_with_metadata;

struct Seen {
  bool ok = false;
  std::string findings;
  std::vector<std::uint8_t> written;
  friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen(const trevanix::bcif::ReadResult& r) {
  Seen s;
  const auto& findings = r ? r->findings : r.error();
  for (const auto& d : findings) s.findings += d.text() + "\n";
  if (!r) return s;
  s.ok = true;
  auto written = trevanix::bcif::writer::write_structure_to_with_memory_limit(
      r->structure, trevanix::bcif::writer::CifWriteOptions{}, s.written, UINT64_MAX);
  if (!written) s.findings += "not written: " + written.error()[0].text();
  return s;
}

const auto keep_none = [](std::string_view) { return false; };

std::vector<std::uint8_t> testdata(const std::string& name) {
  std::ifstream in(std::string(VX_TESTDATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(BinaryCifReleaseInput, ReadsAsAReadKeepingItsInput) {
  // Ensembles whose extra column is compared between models after the
  // input is given back: equal in each model (dense), or not (ragged).
  AtomSite dense = atom_site_of({1, 1, 1, 2, 2, 2});
  dense.set(int_column("pdbx_extra", {4, 5, 6, 4, 5, 6}, std::vector<std::int32_t>{0, 2, 0, 0, 2, 0}));
  AtomSite ragged = atom_site_of({1, 1, 1, 2, 2, 2});
  ragged.set(text_column("pdbx_extra", {"a", "b", "c", "a", "b", "z"}));
  AtomSite single = atom_site_of({1, 1, 1});
  single.set(int_column("pdbx_extra", {7, 8, 9}, std::vector<std::int32_t>{0, 1, 2}));
  AtomSite damaged = atom_site_of({1, 1});
  damaged.set(damaged_column("label_seq_id"));
  struct Case {
    std::string name;
    std::vector<std::uint8_t> file;
    bool releases;
  };
  const auto bytes_of = [](const AtomSite& s) {
    const Bytes b = s.file();
    return std::vector<std::uint8_t>(b.span().begin(), b.span().end());
  };
  std::vector<Case> cases = {
      {"dense ensemble", bytes_of(dense), true},
      {"ragged ensemble", bytes_of(ragged), true},
      {"one model", bytes_of(single), true},
      {"a damaged column", bytes_of(damaged), false},
  };
  for (const char* name : {"1aki.bcif", "1l2y.bcif", "2axd.bcif", "2d0f.bcif", "3o5r.bcif", "5ugo.bcif"}) {
    cases.push_back({name, testdata(name), true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen kept = seen(read_with_metadata(c.file, {}, keep_none));
    std::vector<std::uint8_t> input = c.file;
    int released = 0;
    const Seen given_back = seen(read_with_metadata(input, {}, keep_none, [&] {
      ++released;
      std::fill(input.begin(), input.end(), std::uint8_t{0xEE});
    }));
    EXPECT_EQ(released, c.releases ? 1 : 0);
    EXPECT_EQ(kept.ok, c.releases);
    EXPECT_EQ(given_back, kept) << given_back.findings << "\nkept:\n" << kept.findings;
  }
}

}  // namespace
