// The bytes both BinaryCIF writers give for every shared test file, kept as
// SHA-256 digests taken from the writer as it was before its atom_site
// emitter was reworked for speed: any change in the written bytes, however
// small, shows here. A file the canonical writer refuses keeps the code of
// its one finding instead.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/write_bcif.hpp"

namespace trevanix {
namespace {

// Hashes the whole buffer in one EVP_Digest call and returns 64 lowercase hex characters, the form
// the digests in kExpected are kept in. It aborts when the hash fails, so no half-filled digest
// can reach a comparison and be taken for a change in the writer.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success. The length check ties the fixed 32 rounds and 64 characters
  // below to what was really filled in, since the buffer itself is EVP_MAX_MD_SIZE long.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
      length != 32) {
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  // Each byte gives two characters, high half first: 0xbc in digest[0] has 0xbc >> 4 = 11 and 0xbc
  // & 0x0f = 12, so out starts with "bc".
  for (unsigned int i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return out;
}

// The digest of the written bytes, or "refused <code>" of the writer's
// first finding.
std::string outcome_write_digest(const BcifBytes& written) {
  if (written.ok()) return sha256_hex(written.value());
  // A refusal with an empty list gets its own text, because indexing [0] on it in the next step
  // would read past the end.
  if (written.error().size() == 0) return "refused without finding";
  // Only the code is kept, so a reworded message leaves the expected text as it is, while another
  // code in front changes it.
  return "refused " + written.error()[0].code.text();
}

// One row of the table: file is the bare file name without a folder, canonical is what write_bcif
// must give and engine what write_bcif_for_engine must give. Either column may hold whatever
// outcome_write_digest returns, a digest or a refusal. The views point at string literals, so they
// stay valid for the whole run.
struct Expected {
  std::string_view file;
  std::string_view canonical;
  std::string_view engine;
};

// Every readable file of the shared test data. The engine writer accepts
// every structure; the canonical one refuses any with bonds.
constexpr Expected kExpected[] = {
    {"173D.mmtf",
     "refused TREVANIX-E4105",
     "bc0a1f26fdfd7e9cff893f631c54ddeca73d18ef81b4097933f7a86ea50f4836"},
    {"1GBT.cif",
     "refused TREVANIX-E4105",
     "1c5a5ba0d54fe54c0972d385c0f29b648ac7dfbff5c03509f0193ed71b7d3484"},
    {"1GBT.xml",
     "refused TREVANIX-E4105",
     "1c5a5ba0d54fe54c0972d385c0f29b648ac7dfbff5c03509f0193ed71b7d3484"},
    {"1aki.bcif",
     "refused TREVANIX-E4105",
     "67d9044a38988ad15411f601d773e1d9c13d6baf483ebdf410e6f0c282a37151"},
    {"1aki.cif",
     "refused TREVANIX-E4105",
     "67d9044a38988ad15411f601d773e1d9c13d6baf483ebdf410e6f0c282a37151"},
    {"1aki.mmtf",
     "refused TREVANIX-E4105",
     "3596c2a034c1296681479ef6ca82b603cfb576f636c89deb913c45aa90ca269d"},
    {"1aki.pdb",
     "refused TREVANIX-E4105",
     "9a37346a8b21f213a08b0ff51e88e09b2eb726a1d68be8b1c3f0abdc1d48add0"},
    {"1dix.cif",
     "refused TREVANIX-E4105",
     "2a8cbb199cc56ec04ef9610b781f59f0d8b16b2919f67f0214d0d0cf1fb34937"},
    {"1l2y.bcif",
     "9340922e84d4f9fc19ba9d07b68f5c1487ae62aefb63909b38f9132bc08acbe9",
     "9340922e84d4f9fc19ba9d07b68f5c1487ae62aefb63909b38f9132bc08acbe9"},
    {"1l2y.cif",
     "9340922e84d4f9fc19ba9d07b68f5c1487ae62aefb63909b38f9132bc08acbe9",
     "9340922e84d4f9fc19ba9d07b68f5c1487ae62aefb63909b38f9132bc08acbe9"},
    {"1l2y.mmtf",
     "refused TREVANIX-E4105",
     "48c6f28f4c34af3c7c95dbcf2a54ed1443114cfd7292b2ab9e3a41f120a375e9"},
    {"1l2y.pdb",
     "a583223a43c598e73a827d92f7744e8bf0cca119bb34068f56d18cdfcc40c19e",
     "a583223a43c598e73a827d92f7744e8bf0cca119bb34068f56d18cdfcc40c19e"},
    {"1o1z.cif",
     "refused TREVANIX-E4105",
     "00eef1e343b17cea1a9bad9a41b2eb81dc318e83661261bd6cd58e1df71e2907"},
    {"1ubq-less-optional.mmtf",
     "refused TREVANIX-E4105",
     "08afd11161f2a6ef8c20cda7710793de420803ef842fcb34292debeef578abda"},
    {"2axd.bcif",
     "d8bd939ade19cb467b1198a385b47647676fd6c8d8f9b8b3a7b75b75e092d5ff",
     "d8bd939ade19cb467b1198a385b47647676fd6c8d8f9b8b3a7b75b75e092d5ff"},
    {"2axd.cif",
     "d8bd939ade19cb467b1198a385b47647676fd6c8d8f9b8b3a7b75b75e092d5ff",
     "d8bd939ade19cb467b1198a385b47647676fd6c8d8f9b8b3a7b75b75e092d5ff"},
    {"2axd.mmtf",
     "refused TREVANIX-E4105",
     "13733d1b7d6466dff5e3e34eff6254bf9547ade73f9e79578c8dd63d06baa8ff"},
    {"2axd.pdb",
     "5ac9314fafb399b2e3a4573b0ba6d51b6e455f1e11b15044f8cab30143a73404",
     "5ac9314fafb399b2e3a4573b0ba6d51b6e455f1e11b15044f8cab30143a73404"},
    {"2d0f.bcif",
     "refused TREVANIX-E4105",
     "521f6f31cc49bbe1192edb84cae465f9380b10a96fb700c33746b93715065a89"},
    {"2d0f.cif",
     "refused TREVANIX-E4105",
     "521f6f31cc49bbe1192edb84cae465f9380b10a96fb700c33746b93715065a89"},
    {"2d0f.mmtf",
     "refused TREVANIX-E4105",
     "433455d1b03308f3050a025aa764df239f2d886fe0c64c9a373e401f57e3a928"},
    {"2d0f.pdb",
     "refused TREVANIX-E4105",
     "ccf39ad688ace80cefc1295bdafdd4e77c7073c16b05c448daaced42e814ea4a"},
    {"3NJW-onlyrequired.mmtf",
     "refused TREVANIX-E4105",
     "28ea74a9091ebb5ffd844e7b7298adec17d4dc2e2bb8cb6e57a326cf1a3a7ff9"},
    {"3o5r.bcif",
     "bd309cdb0e9fa80405ecfcd083432ff5a15931580fc8ec959657fe666f931e91",
     "bd309cdb0e9fa80405ecfcd083432ff5a15931580fc8ec959657fe666f931e91"},
    {"3o5r.cif",
     "bd309cdb0e9fa80405ecfcd083432ff5a15931580fc8ec959657fe666f931e91",
     "bd309cdb0e9fa80405ecfcd083432ff5a15931580fc8ec959657fe666f931e91"},
    {"3o5r.mmtf",
     "refused TREVANIX-E4105",
     "69f1188e457126a46bfce7d5c5ba2fb9fd4f7ddd1a5204efbb3af0fa6ad65347"},
    {"3o5r.pdb",
     "refused TREVANIX-E4105",
     "026c7cfcc468a98a0e4817b50961191cf1cb7744db9e358b64a4077b04c75f7e"},
    {"5ugo.bcif",
     "refused TREVANIX-E4105",
     "6bfb31eeaf683a8760405abc1f5eef8f6935d9ed35961c5be8df1f7151bf2dbb"},
    {"5ugo.cif",
     "refused TREVANIX-E4105",
     "6bfb31eeaf683a8760405abc1f5eef8f6935d9ed35961c5be8df1f7151bf2dbb"},
    {"5ugo.mmtf",
     "refused TREVANIX-E4105",
     "d0adb510a76323c6aedff61306dfcde3760817a38df117696cc0089557d86422"},
    {"5ugo.pdb",
     "refused TREVANIX-E4105",
     "f2bd27d40426eeecf20f796054e6e579243180141c3b60d08f38cbe83f63bc24"},
    {"adk_open.pqr",
     "refused TREVANIX-E4105",
     "2ebe35ec10c4e8b2ad9237fd9a3fca7d05b84081afbea46ada7e8d7c6f93a6d0"},
    {"edge_altloc.cif",
     "41ff17d6ff57d62e8e92331412ab29bbe38b0a822e782f8f72cc4fc068ba1ea6",
     "41ff17d6ff57d62e8e92331412ab29bbe38b0a822e782f8f72cc4fc068ba1ea6"},
    {"edge_hetatm.pdb",
     "refused TREVANIX-E4105",
     "4a2352016054919e598a5032aaaf740f621aeb00c236800674b387521e2a5fe4"},
    {"edge_res_ids.cif",
     "f78f8f7a783bdfb522c10d0b9cd82980a8c14a98514b17e9c9af7b8f343098f3",
     "f78f8f7a783bdfb522c10d0b9cd82980a8c14a98514b17e9c9af7b8f343098f3"},
    {"pdbqt_inputpdbqt.pdbqt",
     "refused TREVANIX-E4105",
     "29e64afbc5ffbb3880b58e8942bbc2c84935342f35a213c5af6ca931d538fc94"},
};

// Compares the folder with the table in both directions: a readable file without a row fails
// inside the loop, and a row whose file is gone or no longer reads fails at the count after it.
// Adding a readable file to the test data therefore needs a new row in kExpected.
TEST(WriteDigest, WrittenBytesOfEveryTestFileAreUnchanged) {
  const std::filesystem::path folder(VX_TESTDATA_DIR);
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no shared test data";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order; sorting makes the failures come out in the same order
  // on every machine.
  std::sort(names.begin(), names.end());

  std::size_t checked = 0;
  for (const std::string& name : names) {
    const auto bytes = testing::read_testdata(name);
    auto read = read_buffer(std::span<const std::uint8_t>(bytes), name, core::ReadOptions{});
    // A file the reader refuses is no failure here by itself. If it has a row in the table, it
    // leaves checked one short and fails the last comparison.
    if (!read.ok()) continue;
    const handle::Structure structure(read.value().structure);
    const std::string canonical = outcome_write_digest(write_bcif(structure));
    const std::string engine = outcome_write_digest(write_bcif_for_engine(structure));
    const auto expected = std::find_if(std::begin(kExpected), std::end(kExpected),
                                       [&](const Expected& e) { return e.file == name; });
    if (expected == std::end(kExpected)) {
      // The message has the form of a table row, so the results for a new file can be copied into
      // kExpected. ADD_FAILURE does not leave the test, and the loop goes on to report the other
      // files too.
      ADD_FAILURE() << "no digest kept for {\"" << name << "\", \"" << canonical << "\", \""
                    << engine << "\"},";
      continue;
    }
    EXPECT_EQ(canonical, expected->canonical) << name;
    EXPECT_EQ(engine, expected->engine) << name;
    // Counts rows that were found, not digests that agreed: a changed digest is reported once
    // above and not again by the count. Since find_if stops at the first match, a file name listed
    // twice would leave the count below the table size.
    ++checked;
  }
  // Every kept digest must have met its file: a file that stopped reading
  // would otherwise drop out of the comparison unseen.
  EXPECT_EQ(checked, std::size(kExpected));
}

core::Structure read_file_write_digest(std::string_view name) {
  const auto bytes = testing::read_testdata(name);
  auto read = read_buffer(std::span<const std::uint8_t>(bytes), name, core::ReadOptions{});
  EXPECT_TRUE(read.ok()) << name;
  return std::move(read).value().structure;
}

// A member of a Ragged store: the structure with one model row of its own.
core::Structure member(const core::Structure& structure, std::int32_t number) {
  // The clone is edited, so the structure passed in keeps its own models. The table is emptied
  // before the push, which leaves one row covering all chains, whatever number of models the
  // source had.
  core::StructureData data = structure->clone();
  data.topology.models = core::ModelTable{};
  const auto chains = static_cast<std::uint32_t>(data.topology.chains.len());
  EXPECT_TRUE(data.topology.models.push(number, chains).ok());
  return core::Structure(std::move(data));
}

// Members of different sizes, one of them listed twice in a row (its rows
// are repeated, not walked again), written model after model.
TEST(WriteDigest, RaggedEnsembleBytesAreUnchanged) {
  if (!std::filesystem::is_directory(VX_TESTDATA_DIR)) GTEST_SKIP() << "no shared test data";
  const core::Structure small = read_file_write_digest("3o5r.cif");
  const core::Structure large = read_file_write_digest("2axd.cif");
  // Made once and copied into the list twice; two calls of member would each clone the data anew.
  const core::Structure twice = member(large, 2);
  core::StructureData outer = small->clone();
  outer.topology.models = core::ModelTable{};
  core::CoordinateStore::Ragged members;
  // The outer table below numbers the models 1 to 4, while the third member still carries the
  // number 2 in its own table, so the two numberings differ there.
  members.models = {member(small, 1), twice, twice, member(small, 4)};
  const auto chains = static_cast<std::uint32_t>(outer.topology.chains.len());
  for (std::int32_t n = 1; n <= 4; ++n) ASSERT_TRUE(outer.topology.models.push(n, chains).ok());
  outer.coords = core::CoordinateStore(std::move(members));
  const handle::Structure ensemble{core::Structure(std::move(outer))};
  // Both source files have a digest in the canonical column above, so the canonical writer accepts
  // them, and both writers can be held to one digest here.
  EXPECT_EQ(outcome_write_digest(write_bcif(ensemble)),
            "0452205b053ebdad7e67d93fe3d2ef7c6e834a0d342cf9f34ef892eb088545dd");
  EXPECT_EQ(outcome_write_digest(write_bcif_for_engine(ensemble)),
            "0452205b053ebdad7e67d93fe3d2ef7c6e834a0d342cf9f34ef892eb088545dd");
}

}  // namespace
}  // namespace trevanix
