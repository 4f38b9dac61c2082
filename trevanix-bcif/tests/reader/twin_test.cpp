// Real entries read from BinaryCIF and from mmCIF text must lower to the
// same models and atoms: both go through one lowering, only the row source
// differs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace {

using trevanix::core::AtomRef;
using trevanix::core::ReadOptions;
using trevanix::core::Structure;

// Reads the same entry through the BinaryCIF reader and the mmCIF reader and requires equal
// results. Each structure is split into models, each model is flattened into per-atom views with
// symbols resolved to text, and those views are compared exactly, while positions are compared
// with a small tolerance. Further tests pin the shape of a dense ensemble and show that gzipped
// input is refused until it has been inflated. Entries whose files are absent lead to a skipped
// test, not a failed one.
std::optional<std::vector<std::uint8_t>> load(const std::string& name) {
  std::ifstream in(std::string(VX_TESTDATA_DIR) + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> gunzip(const std::vector<std::uint8_t>& packed) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of a zlib
  // one. The zeroed stream selects zlib's default allocators.
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[1 << 16];
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    // Only the part of the buffer that inflate filled is appended: its size minus the space still
    // free.
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  }
  // The loop ends on any code other than Z_OK. Input that is cut short ends it with an error code
  // instead of Z_STREAM_END and is reported here.
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

// One atom as both readers must agree on it.
struct AtomView {
  std::string name, alt, label_comp, auth_comp, ins, chain, auth_chain;
  int element = 0;
  std::optional<std::int32_t> label_seq, auth_seq;
  bool het = false;
  std::optional<float> occupancy, b_factor;

  friend bool operator==(const AtomView&, const AtomView&) = default;
};

// Symbols are compared as text, each resolved through its own structure, because the ids alone say
// nothing across two structures. An absent id and one that does not resolve give different
// markers.
std::string text(const Structure& s, std::optional<trevanix::core::SymbolId> id) {
  if (!id) return "<none>";
  return std::string(s.resolve(*id).value_or("<unresolved>"));
}

std::string text(std::optional<std::string_view> v) { return v ? std::string(*v) : "<none>"; }

std::vector<AtomView> atoms_of(const Structure& s) {
  const auto& top = s.data().topology;
  // Turns the chains' residue ranges around into a lookup from residue to chain. Chains starting
  // at residues 0 and 3 with 3 and 2 residues give 0 0 0 1 1.
  std::vector<std::uint32_t> chain_of(top.residues.len());
  for (std::size_t c = 0; c < top.chains.len(); ++c) {
    for (std::uint32_t k = 0; k < top.chains.residue_count[c]; ++k) {
      chain_of[top.chains.first_residue[c] + k] = static_cast<std::uint32_t>(c);
    }
  }
  std::vector<AtomView> out;
  for (std::uint32_t a = 0; a < s.atom_count(); ++a) {
    const AtomRef atom = s.atom(a);
    AtomView v;
    v.name = text(atom.name());
    v.alt = text(atom.alt_label());
    const auto chunks = s.data().chunk_list();
    if (const auto k = trevanix::core::chunk_of(chunks, a)) {
      // Elements are stored per chunk, so the atom index is made relative to the chunk: atom 105
      // in a chunk starting at 100 is its element 5. 255 stands for an atom whose chunk gives no
      // element.
      v.element = chunks[*k].element_at(a - chunks[*k].atoms.start).value_or(255);
    }
    v.occupancy = atom.occupancy();
    v.b_factor = atom.b_factor();
    if (const auto residue = atom.residue()) {
      const std::uint32_t r = residue->index();
      v.label_comp = text(s, top.residues.label_comp_id[r]);
      v.auth_comp = text(s, top.residues.auth_comp_id[r].get());
      v.label_seq = top.residues.label_seq_id[r].get();
      v.auth_seq = top.residues.auth_seq_id[r].get();
      v.ins = text(residue->ins_code());
      v.het = top.residues.is_het(r);
      const std::uint32_t c = chain_of[r];
      v.chain = text(s.chain(c).label());
      v.auth_chain = text(s.chain(c).auth_label());
    }
    out.push_back(std::move(v));
  }
  return out;
}

// The structures of each model and the frame to read in it.
std::vector<std::pair<Structure, std::uint32_t>> models_of(const Structure& s) {
  std::vector<std::pair<Structure, std::uint32_t>> out;
  const auto& coords = s.data().coords;
  // A ragged ensemble has a structure of its own per model, each read at frame 0. A dense one
  // shares its atoms between models, so the same structure is listed once per frame and only the
  // frame number changes.
  if (const auto* ragged = coords.as_ragged()) {
    for (const Structure& m : ragged->models) out.emplace_back(m, 0);
  } else if (const auto* dense = coords.as_dense()) {
    for (std::uint32_t f = 0; f < dense->frames.size(); ++f) out.emplace_back(s, f);
  } else {
    out.emplace_back(s, 0);
  }
  return out;
}

const char* form_of(const Structure& s) {
  const auto& coords = s.data().coords;
  return coords.as_ragged() ? "ragged" : coords.as_dense() ? "dense" : "single";
}

// Filled across all models of one pair of files. bit_equal is kept by ==, so 0.0 and -0.0 count as
// equal.
struct Comparison {
  float worst = 0;
  bool bit_equal = true;
};

// Compares everything but positions exactly, positions within tolerance.
void expect_twins(const Structure& binary, const Structure& text, Comparison& cmp) {
  EXPECT_STREQ(form_of(binary), form_of(text));
  const auto bm = models_of(binary);
  const auto tm = models_of(text);
  // A failed ASSERT leaves only this function, which is why it returns nothing and hands its
  // result back through cmp. The size checks must come before the loops, which index both sides
  // with one counter.
  ASSERT_EQ(bm.size(), tm.size());
  for (std::size_t m = 0; m < bm.size(); ++m) {
    SCOPED_TRACE("model " + std::to_string(m));
    const auto ba = atoms_of(bm[m].first);
    const auto ta = atoms_of(tm[m].first);
    ASSERT_EQ(ba.size(), ta.size());
    for (std::size_t a = 0; a < ba.size(); ++a) {
      ASSERT_EQ(ba[a], ta[a]) << "atom " << a << " " << ba[a].name << "/" << ta[a].name;
    }
    const auto bp = bm[m].first.model_positions(bm[m].second);
    const auto tp = tm[m].first.model_positions(tm[m].second);
    ASSERT_TRUE(bp && tp);
    ASSERT_EQ(bp->flat().size(), tp->flat().size());
    for (std::size_t i = 0; i < bp->flat().size(); ++i) {
      const float x = bp->flat()[i];
      const float y = tp->flat()[i];
      // NaN never equals itself, so a position that is NaN on both sides is skipped; otherwise it
      // would clear bit_equal although the two agree.
      if (std::isnan(x) && std::isnan(y)) continue;
      cmp.worst = std::max(cmp.worst, std::fabs(x - y));
      cmp.bit_equal = cmp.bit_equal && x == y;
    }
  }
  // The tolerance is half a unit in the third decimal: 12.3450 against 12.3454 passes, 12.3450
  // against 12.3460 does not.
  EXPECT_LE(cmp.worst, 0.0005f);
}

Structure must_read_binary(const std::vector<std::uint8_t>& bytes) {
  auto r = trevanix::bcif::read(bytes, ReadOptions{});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error()[0].text());
  return std::move(r).value().structure;
}

Structure must_read_text(const std::vector<std::uint8_t>& bytes) {
  // The view points into bytes without copying them, so bytes must stay alive during the read.
  const std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto r = trevanix::cif::read_with_metadata(input, ReadOptions{});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error()[0].text());
  return std::move(r).value().structure;
}

TEST(BinaryCifTwins, SameModelsAndAtomsAsTheTextFile) {
  struct Case {
    const char* binary;
    const char* text;
    const char* form;
    std::size_t models;
  };
  // A model count of 0 means that the count is not pinned; for that entry the two readers still
  // have to agree on it.
  const Case cases[] = {
      {"1aki.bcif", "1aki.cif", "single", 1}, {"1l2y.bcif", "1l2y.cif", "dense", 38},
      {"2axd.bcif", "2axd.cif", "ragged", 0}, {"3o5r.bcif", "3o5r.cif", "single", 1},
      {"5ugo.bcif", "5ugo.cif", "single", 1}, {"2d0f.bcif", "2d0f.cif", "single", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binary);
    const auto binary = load(c.binary);
    const auto text = load(c.text);
    // Skipping returns from the whole test, so one missing file also leaves out the entries after
    // it.
    if (!binary || !text) GTEST_SKIP() << "test data missing";
    const Structure b = must_read_binary(*binary);
    const Structure t = must_read_text(*text);
    // Pins the form itself, since both readers could agree on a wrong one.
    EXPECT_STREQ(form_of(b), c.form);
    if (c.models) {
      EXPECT_EQ(models_of(b).size(), c.models);
    }
    Comparison cmp;
    expect_twins(b, t, cmp);
    // Recorded for the report: BinaryCIF stores fixed-point coordinates.
    RecordProperty(std::string(c.binary) + "-coordinates-bit-equal", cmp.bit_equal ? "yes" : "no");
  }
}

TEST(BinaryCifTwins, DenseEnsembleOfTheNmrEntry) {
  const auto binary = load("1l2y.bcif");
  if (!binary) GTEST_SKIP() << "test data missing";
  const Structure s = must_read_binary(*binary);
  const auto* dense = s.data().coords.as_dense();
  ASSERT_NE(dense, nullptr);
  EXPECT_EQ(dense->frames.size(), 38u);
  // The atom count is that of one model, not 38 x 304 over the ensemble; each frame holds
  // positions for the same 304 atoms.
  EXPECT_EQ(s.atom_count(), 304u);
  for (const auto& frame : dense->frames) EXPECT_EQ(frame.atom_count(), 304u);
}

TEST(BinaryCifTwins, GzippedFileIsRefusedThenReadOnceInflated) {
  const auto packed = load("1gbt.bcif.gz");
  const auto text = load("1GBT.cif");
  if (!packed || !text) GTEST_SKIP() << "test data missing";
  const auto raw = trevanix::bcif::read(*packed, ReadOptions{});
  ASSERT_FALSE(raw.ok());
  ASSERT_EQ(raw.error().size(), 1u);
  EXPECT_EQ(raw.error()[0].code, trevanix::core::Code::E(1401));
  // A gzip file starts with byte 0x1f, which MessagePack reads as the complete integer 31. The
  // reader therefore meets a number where the file's outermost map should be.
  EXPECT_EQ(raw.error()[0].message.value_or(""), "invalid type: integer `31`, expected struct DirectFile");
  const Structure b = must_read_binary(gunzip(*packed));
  const Structure t = must_read_text(*text);
  Comparison cmp;
  expect_twins(b, t, cmp);
}

}  // namespace
