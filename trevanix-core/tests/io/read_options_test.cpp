/*
 * Checks the diagnostics built for input problems, the default read options, and the gate in
 * finish that turns a structure and its findings into success or failure. The gate weighs the
 * worst severity against the chosen strictness and hands the findings back in both outcomes.
 * Findings reach it as a loose vector or as the finished list of a Diagnostics collector. At most
 * 10,000 are retained, and a closing note records how many were suppressed, so the flood tests
 * make sure that neither the ceiling nor a second pass hides an error.
 */
#include "trevanix/core/io/read_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "trevanix/core/io/input_findings.hpp"
#include "trevanix/core/io/limits.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::core {
namespace {

Structure empty_structure() { return Structure(StructureData::empty()); }

// Equal findings are counted one by one rather than merged, so plain copies are enough to reach
// the retention ceiling.
std::vector<Diagnostic> many(Code code, std::size_t n) {
  return std::vector<Diagnostic>(n, Diagnostic(code));
}

TEST(InputFindings, LimitExceeded) {
  const Diagnostic d = Limits::exceeded("input bytes", 1001);
  EXPECT_EQ(d.text(), "error[TREVANIX-E1901]: resource limit exceeded");
  ASSERT_EQ(d.context.size(), 2u);
  EXPECT_EQ(d.context[0], (ContextItem{"limit", "input bytes"}));
  EXPECT_EQ(d.context[1], (ContextItem{"value", "1001"}));
  EXPECT_EQ(d.severity, Severity::Breaking);

  // The value may also be given as text, for an amount that has no number to print. The numeric
  // case below uses the largest 64-bit unsigned value, which must come out in full and not as a
  // negative number.
  const Diagnostic text = Limits::exceeded("decompressed bytes", "beyond the largest count");
  EXPECT_EQ(text.context_value("value"), "beyond the largest count");
  EXPECT_EQ(Limits::exceeded("rows per category", 18446744073709551615ull).context_value("value"),
            "18446744073709551615");
}

TEST(InputFindings, UnsupportedContainerAndReadFailure) {
  const Diagnostic d = decode::unsupported("gzip");
  EXPECT_EQ(d.text(),
            "error[TREVANIX-E1901]: input is compressed with a container this build does not "
            "include");
  EXPECT_EQ(d.context, (std::vector<ContextItem>{{"container", "gzip"}}));

  // 0xFF can never occur in UTF-8, so that byte must become U+FFFD, whose encoding is EF BF BD,
  // while the bytes around it stay as they are.
  const std::uint8_t path[] = {'/', 't', 0xFF, '.', 'c', 'i', 'f'};
  const std::error_code error = std::make_error_code(std::errc::no_such_file_or_directory);
  const Diagnostic f = collect::read_failure("input could not be opened", path, error);
  EXPECT_EQ(f.text(), "error[TREVANIX-E1901]: input could not be opened");
  ASSERT_EQ(f.context.size(), 2u);
  EXPECT_EQ(f.context[0], (ContextItem{"path", "/t\xEF\xBF\xBD.cif"}));
  // The expected reason is taken from the error code itself because the message text depends on
  // the standard library.
  EXPECT_EQ(f.context[1], (ContextItem{"reason", error.message()}));
  // Valid UTF-8 passes unchanged; a truncated sequence is one replacement.
  EXPECT_EQ(collect::read_failure("m", "\xC3\xA9t\xE2\x82", error).context_value("path"),
            "\xC3\xA9t\xEF\xBF\xBD");
}

TEST(ReadOptions, Defaults) {
  const ReadOptions options;
  // Both limits start at the largest 64-bit value, so in practice they restrict nothing until a
  // caller lowers them.
  EXPECT_EQ(options.limits.input_bytes, 18446744073709551615ull);
  EXPECT_EQ(options.limits.rows_per_category, 18446744073709551615ull);
  EXPECT_FALSE(options.format.has_value());
  EXPECT_EQ(options.strictness, Strictness::Standard);
  EXPECT_FALSE(options.first_model_only || options.skip_metadata || options.skip_hydrogens ||
               options.infer_elements || options.file_order_boundaries);
}

// The same finding can pass or fail depending on strictness. E2003 passes under Standard but fails
// under Strict; E3001 fails under Standard but passes under Recover; E1101 fails even under
// Recover. A strictness outside the enumeration, here 7, gives the same two outcomes as Recover.
TEST(StrictnessGate, ThresholdsAndOrder) {
  const struct {
    Strictness strictness;
    std::vector<Code> codes;
    bool succeeds;
  } cases[] = {
      {Strictness::Standard, {Code::W(3203), Code::E(2003)}, true},
      {Strictness::Strict, {Code::W(3203), Code::E(2003)}, false},
      {Strictness::Strict, {Code::W(3203)}, true},
      {Strictness::Recover, {Code::E(3001)}, true},
      {Strictness::Recover, {Code::E(1101)}, false},
      {Strictness::Standard, {Code::E(3001)}, false},
      {static_cast<Strictness>(7), {Code::E(3001)}, true},
      {static_cast<Strictness>(7), {Code::E(1101)}, false},
      {Strictness::Strict, {}, true},
  };
  for (const auto& c : cases) {
    std::vector<Diagnostic> findings;
    for (Code code : c.codes) findings.push_back(Diagnostic(code));
    ReadOptions options;
    options.strictness = c.strictness;
    const auto result = options.finish(empty_structure(), findings);
    ASSERT_EQ(result.ok(), c.succeeds) << static_cast<int>(c.strictness) << " " << c.codes.size();
    // A failed read carries its findings as the error, so the count can be compared in both
    // outcomes and shows that the gate drops none.
    const Findings& kept = result.ok() ? result.value().findings : result.error();
    EXPECT_EQ(kept.size(), c.codes.size());
  }
  // Standard keeps both findings, the worse first.
  const auto ok = ReadOptions{}.finish(
      empty_structure(), std::vector{Diagnostic(Code::W(3203)), Diagnostic(Code::E(2003))});
  ASSERT_TRUE(ok.ok());
  // The warning was handed over first, so this order shows that findings are sorted by severity
  // and not left in order of arrival.
  EXPECT_EQ(ok.value().findings[0].code, Code::E(2003));
  EXPECT_EQ(ok.value().findings[1].code, Code::W(3203));
}

TEST(StrictnessGate, CeilingOfLooseFindings) {
  const auto result = ReadOptions{}.finish(empty_structure(), many(Code::W(3203), 10'001));
  ASSERT_TRUE(result.ok());
  const Findings& f = result.value().findings;
  // The size equals the number handed over only by arithmetic: 10,000 findings are kept, one is
  // suppressed, and the note takes the last place.
  ASSERT_EQ(f.size(), 10'001u);
  EXPECT_EQ(f.items().back().code, Code::W(1901));
  EXPECT_EQ(f.items().back().context_value("suppressed"), "1");
  EXPECT_EQ(f.items().back().context_value("retained"), "10000");
}

// 20,000 loose findings and then one invalidating one.
std::vector<Diagnostic> flood(Code last) {
  // The last finding arrives after the ceiling has long been reached, so it can influence the
  // outcome only if the collector treats a worse finding differently from one more warning.
  std::vector<Diagnostic> findings = many(Code::W(3203), 20'000);
  findings.push_back(Diagnostic(last));
  return findings;
}

void expect_flood_fails(const Result<ReadSuccess, Findings>& result) {
  ASSERT_FALSE(result.ok());
  const Findings& f = result.error();
  EXPECT_EQ(f.worst(), Severity::Invalidating);
  // Of 20,001 findings 10,000 are retained, which leaves 10,001 suppressed. The list also has
  // 10,001 entries, but that is the 10,000 retained ones plus the note.
  EXPECT_EQ(f.suppressed(), 10'001u);
  ASSERT_EQ(f.size(), 10'001u);
  const Diagnostic& note = f.items().back();
  EXPECT_EQ(note.code, Code::W(1901));
  EXPECT_EQ(note.context_value("suppressed"), "10001");
  EXPECT_EQ(note.context_value("retained"), "10000");
}

TEST(StrictnessGate, FloodWithAnErrorFailsHoweverItArrives) {
  // Handed over as loose findings.
  expect_flood_fails(ReadOptions{}.finish(empty_structure(), flood(Code::E(1202))));

  // Handed on as an earlier stage's finished list: its note is not counted
  // twice and its worst severity is kept.
  Diagnostics stage;
  stage.extend(flood(Code::E(1202)));
  // The finished list already holds 10,001 entries, one more than the ceiling, because of its
  // note. Treating it as loose findings would suppress again and change the counts.
  expect_flood_fails(ReadOptions{}.finish(empty_structure(), std::move(stage).finish()));
}

TEST(StrictnessGate, SuppressedErrorFailsTheRead) {
  // The collector keeps the error by displacing a loose finding; the list
  // handed on is then emptied of it, so only its remembered worst is left.
  Diagnostics stage;
  stage.extend(flood(Code::E(1202)));
  Findings handed = std::move(stage).finish();
  std::erase_if(handed.items(), [](const Diagnostic& d) { return d.code == Code::E(1202); });
  EXPECT_EQ(handed.worst(), Severity::Invalidating);
  EXPECT_FALSE(ReadOptions{}.finish(empty_structure(), std::move(handed)).ok());

  // A hand-made finished list of three loose findings that remembers an
  // invalidating one.
  Findings made = Findings::from(Diagnostic(Code::E(3001)));
  // Assigning the items does not recompute the severity that from recorded, so the list and its
  // worst severity now disagree on purpose.
  made.items() = many(Code::W(3203), 3);
  const auto result = ReadOptions{}.finish(empty_structure(), std::move(made));
  ASSERT_FALSE(result.ok());
  // Nothing was suppressed, so the three items come back without a note; the failure rests on the
  // remembered severity alone.
  EXPECT_EQ(result.error().size(), 3u);
  EXPECT_EQ(result.error().worst(), Severity::Invalidating);
}

TEST(StrictnessGate, RecoverToleratesTheFloodUnlessItBreaks) {
  ReadOptions recover;
  recover.strictness = Strictness::Recover;
  // This is the flood that fails under Standard. Success must not hide what was tolerated, so the
  // worst severity and the suppressed count are still reported.
  const auto tolerated = recover.finish(empty_structure(), flood(Code::E(1202)));
  ASSERT_TRUE(tolerated.ok());
  EXPECT_EQ(tolerated.value().findings.worst(), Severity::Invalidating);
  EXPECT_EQ(tolerated.value().findings.suppressed(), 10'001u);
  EXPECT_FALSE(recover.finish(empty_structure(), flood(Code::E(1101))).ok());
}

}  // namespace
}  // namespace trevanix::core
