// The canonical symbol table and its process-wide index.
#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "trevanix/core/symbol/canonical.hpp"

namespace trevanix::core {
namespace {

// The table as published, id by id. Ids are stored in structures, so a change
// here is a format change.
const std::vector<std::pair<SymbolId, std::string_view>> kPublished = {
    {0, "H"}, {1, "HE"}, {2, "LI"}, {3, "BE"}, {4, "B"}, {5, "C"}, {6, "N"}, {7, "O"}, {8, "F"},
    {9, "NE"}, {10, "NA"}, {11, "MG"}, {12, "AL"}, {13, "SI"}, {14, "P"}, {15, "S"}, {16, "CL"},
    {17, "AR"}, {18, "K"}, {19, "CA"}, {20, "SC"}, {21, "TI"}, {22, "V"}, {23, "CR"}, {24, "MN"},
    {25, "FE"}, {26, "CO"}, {27, "NI"}, {28, "CU"}, {29, "ZN"}, {30, "GA"}, {31, "GE"}, {32, "AS"},
    {33, "SE"}, {34, "BR"}, {35, "KR"}, {36, "RB"}, {37, "SR"}, {38, "Y"}, {39, "ZR"}, {40, "NB"},
    {41, "MO"}, {42, "TC"}, {43, "RU"}, {44, "RH"}, {45, "PD"}, {46, "AG"}, {47, "CD"}, {48, "IN"},
    {49, "SN"}, {50, "SB"}, {51, "TE"}, {52, "I"}, {53, "XE"}, {54, "CS"}, {55, "BA"}, {56, "LA"},
    {57, "CE"}, {58, "PR"}, {59, "ND"}, {60, "PM"}, {61, "SM"}, {62, "EU"}, {63, "GD"}, {64, "TB"},
    {65, "DY"}, {66, "HO"}, {67, "ER"}, {68, "TM"}, {69, "YB"}, {70, "LU"}, {71, "HF"}, {72, "TA"},
    {73, "W"}, {74, "RE"}, {75, "OS"}, {76, "IR"}, {77, "PT"}, {78, "AU"}, {79, "HG"}, {80, "TL"},
    {81, "PB"}, {82, "BI"}, {83, "PO"}, {84, "AT"}, {85, "RN"}, {86, "FR"}, {87, "RA"}, {88, "AC"},
    {89, "TH"}, {90, "PA"}, {91, "U"}, {92, "NP"}, {93, "PU"}, {94, "AM"}, {95, "CM"}, {96, "BK"},
    {97, "CF"}, {98, "ES"}, {99, "FM"}, {100, "MD"}, {101, "NO"}, {102, "LR"}, {103, "RF"},
    {104, "DB"}, {105, "SG"}, {106, "BH"}, {107, "HS"}, {108, "MT"}, {109, "DS"}, {110, "RG"},
    {111, "CN"}, {112, "NH"}, {113, "FL"}, {114, "MC"}, {115, "LV"}, {116, "TS"}, {117, "OG"},
    {118, "ALA"}, {119, "ARG"}, {120, "ASN"}, {121, "ASP"}, {122, "CYS"}, {123, "GLN"},
    {124, "GLU"}, {125, "GLY"}, {126, "HIS"}, {127, "ILE"}, {128, "LEU"}, {129, "LYS"},
    {130, "MET"}, {131, "PHE"}, {132, "PRO"}, {133, "SER"}, {134, "THR"}, {135, "TRP"},
    {136, "TYR"}, {137, "VAL"}, {138, "MSE"}, {139, "SEC"}, {140, "PYL"}, {141, "ASX"},
    {142, "GLX"}, {143, "UNK"}, {144, "HOH"}, {145, "WAT"}, {146, "DOD"}, {147, "DA"}, {148, "DC"},
    {149, "DG"}, {150, "DT"}, {151, "DU"}, {152, "DI"}, {153, "A"}, {154, "G"}, {155, "T"},
    {156, "UNL"}, {157, "CB"}, {158, "CG"}, {159, "CG1"}, {160, "CG2"}, {161, "OG1"}, {162, "CD1"},
    {163, "CD2"}, {164, "ND1"}, {165, "ND2"}, {166, "OD1"}, {167, "OD2"}, {168, "SD"}, {169, "CE1"},
    {170, "CE2"}, {171, "CE3"}, {172, "NE1"}, {173, "NE2"}, {174, "OE1"}, {175, "OE2"}, {176, "CZ"},
    {177, "CZ2"}, {178, "CZ3"}, {179, "NZ"}, {180, "OH"}, {181, "NH1"}, {182, "NH2"}, {183, "CH2"},
    {184, "OXT"}, {185, "AD1"}, {186, "AD2"}, {187, "AE1"}, {188, "AE2"}, {189, "OP1"},
    {190, "OP2"}, {191, "OP3"}, {192, "O5'"}, {193, "C5'"}, {194, "C4'"}, {195, "O4'"},
    {196, "C3'"}, {197, "O3'"}, {198, "C2'"}, {199, "O2'"}, {200, "C1'"}, {201, "N1"}, {202, "C2"},
    {203, "O2"}, {204, "N3"}, {205, "C4"}, {206, "N4"}, {207, "O4"}, {208, "C5"}, {209, "C6"},
    {210, "N6"}, {211, "O6"}, {212, "N7"}, {213, "C8"}, {214, "N9"}, {215, "N2"}, {216, "C7"},
    {217, "O1P"}, {218, "O2P"}, {219, "O3P"}, {220, "H1"}, {221, "H2"}, {222, "H3"}, {223, "HA"},
    {224, "HA2"}, {225, "HA3"}, {226, "HB"}, {227, "HB1"}, {228, "HB2"}, {229, "HB3"}, {230, "HG1"},
    {231, "HG2"}, {232, "HG3"}, {233, "HD1"}, {234, "HD2"}, {235, "HD3"}, {236, "HE1"},
    {237, "HE2"}, {238, "HE3"}, {239, "HZ"}, {240, "HZ1"}, {241, "HZ2"}, {242, "HZ3"}, {243, "HH"},
    {244, "HH2"}, {245, "HN"}, {246, "HXT"}, {247, "D"}, {248, "E"}, {249, "L"}, {250, "M"},
    {251, "Q"}, {252, "R"}, {253, "X"}, {254, "Z"},
};

// Compares the table with the list above position by position, so an inserted, removed or moved
// symbol fails even if the set of texts is unchanged.
TEST(Canonical, TableEqualsThePublishedListInOrder) {
  // Both sizes are asserted before the loop, which indexes the two sequences with one counter and
  // would otherwise run past the shorter one.
  ASSERT_EQ(kPublished.size(), 255u);
  ASSERT_EQ(canonical::SYMBOLS.size(), 255u);
  for (std::size_t i = 0; i < kPublished.size(); ++i) {
    // Checks the list itself: its written ids must run 0, 1, 2 and so on, or the comparison below
    // would pair a text with the wrong id.
    ASSERT_EQ(kPublished[i].first, i);
    EXPECT_EQ(canonical::SYMBOLS[i], kPublished[i].second) << "id " << i;
  }
}

// A set keeps one copy of equal texts, so a repeated symbol makes it smaller than the table. Texts
// must be unique because lookup goes from text to a single id. Meanings may share an entry: "CA"
// is id 19 both as the element calcium and as an atom name.
TEST(Canonical, NoTextTwice) {
  const std::set<std::string_view> texts(canonical::SYMBOLS.begin(), canonical::SYMBOLS.end());
  EXPECT_EQ(texts.size(), canonical::SYMBOLS.size());
}

TEST(Canonical, LookupFindsEveryIdAndNothingElse) {
  const canonical::Lookup& lookup = canonical::lookup();
  // Round trip from id to text and back, such as 19 to "CA" to 19.
  for (SymbolId id = 0; id < kCanonicalCount; ++id) {
    EXPECT_EQ(lookup.find(canonical::SYMBOLS[id]), id) << canonical::SYMBOLS[id];
  }
  // Case-sensitive and exact: near misses are not canonical.
  using namespace std::string_view_literals;
  // The sv suffix matters for "ALA\0": it keeps the trailing NUL as a fourth character, where a
  // plain C string would end early and match ALA. The others vary case, padding, length or the
  // prime in O5', and the empty text must not match either.
  for (const std::string_view text : {"Ca"sv, "ca"sv, ""sv, " CA"sv, "CA "sv, "CAX"sv, "O5*"sv,
                                      "O5\"\""sv, "hoh"sv, "ALA\0"sv, "ZZ"sv, "UNKN"sv}) {
    EXPECT_EQ(lookup.find(text), std::nullopt) << text;
  }
}

TEST(Canonical, WellKnownIds) {
  using namespace canonical::ids;
  // The named constants are separate from the table, so each pair checks that a name still leads
  // to its text. A table change that shifted ids would break code that uses these constants.
  const std::pair<SymbolId, std::string_view> cases[] = {
      {H, "H"}, {C, "C"}, {N, "N"}, {O, "O"}, {P, "P"}, {S, "S"}, {CA, "CA"}, {FE, "FE"},
      {ALA, "ALA"}, {GLY, "GLY"}, {UNK, "UNK"}, {HOH, "HOH"}, {WAT, "WAT"}, {DOD, "DOD"},
      {A, "A"}, {G, "G"}, {T, "T"}, {UNL, "UNL"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(canonical::SYMBOLS[id], text);
}

// Eight threads ask for the index at the same time and must all be given the same object.
TEST(Canonical, BuiltOnceUnderConcurrentFirstUse) {
  // Sized up front and not resized afterwards: each thread writes its own element, so the writes
  // need no lock.
  std::vector<const canonical::Lookup*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // t is captured by value because the loop moves on while the thread runs; seen is shared by
    // reference and outlives the threads.
    threads.emplace_back([&seen, t] { seen[t] = &canonical::lookup(); });
  }
  // Joining first makes the writes of all threads visible to the comparison below.
  for (std::thread& th : threads) th.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace trevanix::core
