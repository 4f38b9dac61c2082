// Text handed over by a source in pieces reads exactly as the same bytes
// held whole: the pieces end after line feeds wherever the buffer and the
// source's reads cut, a failing source ends the read with its own finding,
// and models that differ are read again after a rewind.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cross_format_support.hpp"
#include "pdb/line_pieces.hpp"
#include "pdb/read_in_pieces.hpp"
#include "pdb/test_support.hpp"
#include "trevanix/pdb/pdb/text_source.hpp"

namespace trevanix::pdb {
namespace {

using test::ReadResult;

// A text read at most `step` bytes at a time; with `fail_at`, the read that
// would pass that byte fails instead, on every pass.
class BytesSource final : public TextSource {
 public:
  BytesSource(std::string_view text, std::size_t step, std::optional<std::size_t> fail_at = {},
              bool rewind_fails = false)
      : text_(text), step_(step), fail_at_(fail_at), rewind_fails_(rewind_fails) {}

  core::Result<std::size_t, core::Diagnostic> read(std::span<std::uint8_t> into) override {
    std::size_t n = std::min({into.size(), step_, text_.size() - at_});
    if (fail_at_ && at_ + n > *fail_at_) {
      return core::err(core::Diagnostic(core::Code::E(1901)).with_message("source failed"));
    }
    std::memcpy(into.data(), text_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::optional<core::Diagnostic> rewind() override {
    ++rewinds;
    if (rewind_fails_) return core::Diagnostic(core::Code::E(1901)).with_message("no rewind");
    at_ = 0;
    return std::nullopt;
  }
  std::optional<std::uint64_t> size_hint() const override { return text_.size(); }

  int rewinds = 0;

 private:
  std::string_view text_;
  std::size_t step_;
  std::optional<std::size_t> fail_at_;
  bool rewind_fails_;
  std::size_t at_ = 0;
};

std::vector<std::string> pieces_of(LinePieces& pieces) {
  std::vector<std::string> out;
  for (;;) {
    auto piece = pieces.next();
    EXPECT_TRUE(piece.ok());
    if (!piece || !*piece) return out;
    out.emplace_back(**piece);
  }
}

TEST(LinePieces, PiecesEndAfterLineFeedsAndMakeUpTheText) {
  const std::string long_line = std::string(100, 'x') + "\n";
  const std::vector<std::string> texts = {
      "",
      "\n",
      "ATOM\n",
      "no final line feed",
      "a\r\nb\r\n\r\n",
      "\n\n\nlast",
      "short\n" + long_line + "after\n",
      long_line + long_line + "tail",
  };
  for (const std::string& text : texts) {
    for (const std::size_t buffer : {1, 3, 8, 64, 4096}) {
      for (const std::size_t step : {1, 5, 1 << 20}) {
        const std::string label = "\"" + text.substr(0, 20) + "\" buffer " +
                                  std::to_string(buffer) + " step " + std::to_string(step);
        BytesSource source(text, step);
        LinePieces pieces(source, buffer);
        const std::vector<std::string> first = pieces_of(pieces);
        // The buffer grows only for a line longer than it, to at most
        // twice that line.
        std::size_t longest = 0;
        for (std::size_t at = 0; at < text.size();) {
          const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
          longest = std::max(longest, end - at);
          at = end;
        }
        const auto joined = [&](const std::vector<std::string>& got) {
          std::string out;
          for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_FALSE(got[i].empty()) << label;
            // Every piece but the last ends just after a line feed.
            if (i + 1 < got.size()) {
              EXPECT_EQ(got[i].back(), '\n') << label;
            }
            EXPECT_LE(got[i].size(), std::max(buffer, 2 * longest)) << label << " piece " << i;
            out += got[i];
          }
          return out;
        };
        EXPECT_EQ(joined(first), text) << label;
        // A buffer that holds the whole text gives it as one piece.
        if (buffer >= text.size()) {
          EXPECT_EQ(first.size(), text.empty() ? 0u : 1u) << label;
        }
        ASSERT_FALSE(pieces.rewind().has_value()) << label;
        EXPECT_EQ(joined(pieces_of(pieces)), text) << label << " after a rewind";
      }
    }
  }
}

TEST(LinePieces, AFailingSourceGivesItsFinding) {
  const std::string text = "line one\nline two\nline three\n";
  BytesSource source(text, 4, 20);
  LinePieces pieces(source, 16);
  auto first = pieces.next();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, "line one\n");
  auto second = pieces.next();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, std::optional<std::string>("source failed"));
}

// A source that runs out of memory once `throw_at` bytes are read.
class ThrowingSource final : public TextSource {
 public:
  ThrowingSource(std::string_view text, std::size_t throw_at) : text_(text), throw_at_(throw_at) {}
  core::Result<std::size_t, core::Diagnostic> read(std::span<std::uint8_t> into) override {
    if (at_ >= throw_at_) throw std::bad_alloc();
    const std::size_t n = std::min({into.size(), throw_at_ - at_, text_.size() - at_});
    std::memcpy(into.data(), text_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::optional<core::Diagnostic> rewind() override {
    at_ = 0;
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t throw_at_;
  std::size_t at_ = 0;
};

TEST(LinePieces, ASourceThatThrowsThrowsOnTheReadersThreadAtThePieceItSpoils) {
  // The bytes after a piece are read while the reader works on it, on
  // another thread: what that read throws comes out of the next call, and
  // the pieces before it are whole.
  const std::string text = "line one\nline two\nline three\nline four\n";
  for (const std::size_t throw_at : {std::size_t{9}, std::size_t{20}, std::size_t{30}}) {
    ThrowingSource source(text, throw_at);
    LinePieces pieces(source, 16);
    std::string before;
    bool thrown = false;
    for (int i = 0; i < 8 && !thrown; ++i) {
      try {
        auto piece = pieces.next();
        ASSERT_TRUE(piece.ok());
        ASSERT_TRUE(piece->has_value()) << "the text ended before the throw at " << throw_at;
        before += **piece;
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
    }
    EXPECT_TRUE(thrown) << throw_at;
    // Whole lines only, all of them before the byte that threw.
    EXPECT_LE(before.size(), throw_at);
    EXPECT_EQ(text.substr(0, before.size()), before);
    EXPECT_TRUE(before.empty() || before.back() == '\n');
    ASSERT_FALSE(pieces.rewind().has_value());
    // Rewound, the pieces start over from the first byte.
    try {
      auto piece = pieces.next();
      if (throw_at > 9) {
        ASSERT_TRUE(piece.ok() && piece->has_value());
        EXPECT_EQ(**piece, "line one\n");
      }
    } catch (const std::bad_alloc&) {
      EXPECT_LT(throw_at, 16u);
    }
  }
}

// What a read made, in a form two reads compare by: findings with their
// positions, every model's atoms with position bits, bonds, residues,
// chains, entry and annotations.
std::string fingerprint(const ReadResult& result) {
  std::string out = result.ok() ? "ok\n" : "failed\n";
  for (const core::Diagnostic& d : test::findings_of(result)) {
    out += d.debug_text() + "\n";
  }
  if (!result.ok()) return out;
  const core::Structure& s = result.value().structure;
  const auto text = [](const core::SharedText& t) { return std::string(t.view().value_or("-")); };
  out += "entry " + text(s->entry.id) + " | " + text(s->entry.title) + " | " +
         text(s->entry.method) + "\n";
  out += "residues " + std::to_string(s->topology.residues.len()) + " chains " +
         std::to_string(s->topology.chains.len()) + " models " +
         std::to_string(s->topology.models.len()) + "\n";
  for (std::size_t i = 0; i < s->bonds.size(); ++i) {
    out += "bond " + std::to_string(s->bonds.atom_a()[i]) + "-" +
           std::to_string(s->bonds.atom_b()[i]) + "\n";
  }
  for (const std::string_view name : {"charge", "radius", "autodock_type"}) {
    out += std::string(name) + (s->annotations.get(name) != nullptr ? " yes\n" : " no\n");
  }
  for (const core::ModelSnapshot& model : cross_format::models_of(s)) {
    for (const cross_format::AtomView& a : cross_format::atoms_of(model)) {
      using cross_format::show;
      out += show(a.name) + show(a.element) + show(a.alt) + show(a.component) +
             show(a.label_asym_id) + show(a.auth_seq_id) + show(a.ins_code) +
             show(a.atom_site_id) + show(a.occupancy) + show(a.b_factor) +
             show(cross_format::position_bits(a)) + "\n";
    }
    out += "--\n";
  }
  return out;
}

std::string two_models_that_differ() {
  return "HEADER    TEST" + std::string(48, ' ') + "9XYZ\r\n"
         "MODEL        1\n"
         "ATOM      1  N   ALA A   1      11.104  13.207   2.100  1.00  0.00           N\n"
         "ATOM      2  CA  ALA A   1      12.104  13.207   2.100  1.00  0.00           C\n"
         "ENDMDL\n"
         "MODEL        2\n"
         "ATOM      1  N   ALA A   1      11.204  13.207   2.100  1.00  0.00           N\n"
         "ENDMDL\n"
         "CONECT    1    2\n"
         "CONECT    1    7\n"
         "END";
}

struct Case {
  std::string name;
  std::string text;
  core::Format dialect = core::Format::Pdb;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const char* file : {"1aki.pdb", "1l2y.pdb", "3o5r.pdb", "5ugo.pdb", "edge_hetatm.pdb"}) {
    out.push_back({file, test::read_file(test::testdata(file)).value()});
  }
  out.push_back({"adk_open.pqr", test::read_file(test::testdata("adk_open.pqr")).value(),
                 core::Format::Pqr});
  out.push_back({"pdbqt_inputpdbqt.pdbqt",
                 test::read_file(test::testdata("pdbqt_inputpdbqt.pdbqt")).value(),
                 core::Format::Pdbqt});
  // 1aki with CR LF line ends and without its final line feed.
  std::string crlf;
  for (const char c : out.front().text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  while (!crlf.empty() && (crlf.back() == '\n' || crlf.back() == '\r')) crlf.pop_back();
  out.push_back({"1aki CR LF, no final line feed", crlf});
  out.push_back({"models that differ", two_models_that_differ()});
  // A character that is not UTF-8 far past the first piece.
  std::string broken = out.front().text;
  broken.insert(broken.size() - 100, "\xC3(");
  out.push_back({"invalid UTF-8 late", broken});
  return out;
}

// Findings up to Invalidating do not fail a read, so the structures of
// damaged texts are compared too.
const core::ReadOptions kRecover = test::options(2);

TEST(TextSourceRead, ReadsAsTheWholeTextWhereverThePiecesAreCut) {
  for (const Case& c : cases()) {
    const std::string whole = fingerprint(read_as(c.text, kRecover, c.dialect));
    for (const std::size_t buffer : {64, 1000, 4096, 1 << 20}) {
      for (const std::size_t step : {7, 1 << 20}) {
        BytesSource source(c.text, step);
        const ReadResult read = read_in_pieces(source, kRecover, c.dialect, buffer);
        EXPECT_EQ(fingerprint(read), whole)
            << c.name << ", buffer " << buffer << ", step " << step;
      }
    }
  }
}

TEST(TextSourceRead, ModelsThatDifferAreReadAgainAfterARewind) {
  const std::string text = two_models_that_differ();
  BytesSource source(text, 5);
  const ReadResult read = read_in_pieces(source, kRecover, core::Format::Pdb, 64);
  ASSERT_TRUE(read.ok()) << fingerprint(read);
  EXPECT_EQ(source.rewinds, 1);
  EXPECT_NE(read.value().structure->coords.as_ragged(), nullptr);
  // Each model resolves the pairs against its own atoms: 1-7 fails in both,
  // 1-2 in the second, which lacks atom 2. Both lines come from the copies
  // kept in the first pass, at their own places.
  const auto unresolved = test::with_code(read, core::Code::E(3006));
  ASSERT_EQ(unresolved.size(), 3u);
  const std::size_t conect = text.find("CONECT");
  for (const core::Diagnostic* d : unresolved) {
    ASSERT_TRUE(d->span.has_value());
    EXPECT_GE(d->span->start.byte_offset, conect);
    EXPECT_EQ(d->span->start.line, d->span->start.byte_offset == conect ? 9u : 10u);
  }
}

TEST(TextSourceRead, AFailingSourceEndsTheReadWithItsFindingAlone) {
  const std::string text = test::read_file(test::testdata("1aki.pdb")).value();
  for (const std::size_t fail_at : {std::size_t{0}, text.size() / 2, text.size() - 1}) {
    BytesSource source(text, 4096, fail_at);
    const ReadResult read = read_in_pieces(source, test::options(), core::Format::Pdb, 8192);
    ASSERT_FALSE(read.ok()) << fail_at;
    ASSERT_EQ(read.error().size(), 1u) << fail_at;
    EXPECT_EQ(read.error().begin()->message, std::optional<std::string>("source failed"))
        << fail_at;
  }
  // A source that cannot start again when the models differ.
  const std::string ragged = two_models_that_differ();
  BytesSource source(ragged, 1 << 20, std::nullopt, true);
  const ReadResult read = read_in_pieces(source, test::options(), core::Format::Pdb, 64);
  ASSERT_FALSE(read.ok());
  ASSERT_EQ(read.error().size(), 1u);
  EXPECT_EQ(read.error().begin()->message, std::optional<std::string>("no rewind"));
}

}  // namespace
}  // namespace trevanix::pdb
