// Selections over the shared test files select exactly the atoms they
// selected before the symbol scans and geometric walks were made faster:
// each row holds the count and a digest of the members recorded from the
// earlier code. Every row is checked on one thread and on the pool's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/core/parallel/shared_pool.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/structure_handle.hpp"
#include "trevanix/query/execution/query.hpp"

namespace trevanix {
namespace {

const char* const kFiles[] = {"1aki.cif", "1aki.pdb", "5ugo.cif", "3o5r.cif",
                              "1GBT.cif", "2d0f.cif", "1l2y.cif"};

// Scans by atom, residue and chain columns over all atoms and over narrowed
// domains (ranges that cut through chains, a sparse domain), and the
// geometric forms on each backend the sizes pick.
const char* const kQueries[] = {
    "name CA",
    "resname HOH",
    "name CA CB N O",
    "resname HOH ALA GLY",
    "chain A",
    "chain B C",
    "index 50:700 and name CA",
    "index 3:600 and resname LYS HOH",
    "index 10:900 and chain A B",
    "(index 0:2000 and not name C) and resname ALA",
    "element C and name C*",
    "within 5 of resname HOH",
    "around 5 resname HOH",
    "byres (within 3.5 of chain A)",
    "within 4 of protein",
    "around 2.5 (name CA and index 0:300)",
    "not within 6 of name CA",
};

struct Digest {
  std::size_t atoms;
  std::uint64_t hash;
  friend bool operator==(const Digest&, const Digest&) = default;
};

// FNV-1a over the member indices in ascending order.
Digest digest_of(const core::AtomSelection& s) {
  std::uint64_t h = 1469598103934665603ULL;
  std::size_t n = 0;
  for (const std::uint32_t a : s) {
    for (int b = 0; b < 4; ++b) {
      h = (h ^ ((a >> (8 * b)) & 0xFFu)) * 1099511628211ULL;
    }
    ++n;
  }
  return Digest{n, h};
}

// Recorded from the code before the change; [file][query] in table order.
const Digest kRecorded[std::size(kFiles)][std::size(kQueries)] = {
    {  // 1aki.cif
        {129, 0xcf8b408403ca005aULL},  // name CA
        {78, 0x06179d5ce79507e5ULL},  // resname HOH
        {582, 0x052f58a01c8e8d6fULL},  // name CA CB N O
        {186, 0x0883cc34fdf6e8e1ULL},  // resname HOH ALA GLY
        {1079, 0x3405c13ec2b10a58ULL},  // chain A
        {0, 0x14650fb0739d0383ULL},  // chain B C
        {84, 0x0f9d13e0426e3139ULL},  // index 50:700 and name CA
        {24, 0x99445a57482dcf53ULL},  // index 3:600 and resname LYS HOH
        {891, 0x01929529bae102b7ULL},  // index 10:900 and chain A B
        {48, 0xb5365224d7a42a37ULL},  // (index 0:2000 and not name C) and resname ALA
        {613, 0x015851b3c798e71cULL},  // element C and name C*
        {750, 0x3db6160c929f0a9fULL},  // within 5 of resname HOH
        {672, 0xdf95b4a9670d87bdULL},  // around 5 resname HOH
        {1079, 0x3405c13ec2b10a58ULL},  // byres (within 3.5 of chain A)
        {1078, 0x0d1e2ef72ed79509ULL},  // within 4 of protein
        {156, 0x2ca0727a6d1d4036ULL},  // around 2.5 (name CA and index 0:300)
        {8, 0xbbada0206e98fd59ULL},  // not within 6 of name CA
    },
    {  // 1aki.pdb
        {129, 0xcf8b408403ca005aULL},  // name CA
        {78, 0x06179d5ce79507e5ULL},  // resname HOH
        {582, 0x052f58a01c8e8d6fULL},  // name CA CB N O
        {186, 0x0883cc34fdf6e8e1ULL},  // resname HOH ALA GLY
        {1079, 0x3405c13ec2b10a58ULL},  // chain A
        {0, 0x14650fb0739d0383ULL},  // chain B C
        {84, 0x0f9d13e0426e3139ULL},  // index 50:700 and name CA
        {24, 0x99445a57482dcf53ULL},  // index 3:600 and resname LYS HOH
        {891, 0x01929529bae102b7ULL},  // index 10:900 and chain A B
        {48, 0xb5365224d7a42a37ULL},  // (index 0:2000 and not name C) and resname ALA
        {613, 0x015851b3c798e71cULL},  // element C and name C*
        {750, 0x3db6160c929f0a9fULL},  // within 5 of resname HOH
        {672, 0xdf95b4a9670d87bdULL},  // around 5 resname HOH
        {1079, 0x3405c13ec2b10a58ULL},  // byres (within 3.5 of chain A)
        {1078, 0x0d1e2ef72ed79509ULL},  // within 4 of protein
        {156, 0x2ca0727a6d1d4036ULL},  // around 2.5 (name CA and index 0:300)
        {8, 0xbbada0206e98fd59ULL},  // not within 6 of name CA
    },
    {  // 5ugo.cif
        {335, 0xc093672ae2d0537aULL},  // name CA
        {376, 0x67f0d57401c6a16bULL},  // resname HOH
        {1688, 0xd66fedde6cbe61f5ULL},  // name CA CB N O
        {549, 0xe643f4889f164af5ULL},  // resname HOH ALA GLY
        {2967, 0xc163740ab286d0b7ULL},  // chain A
        {0, 0x14650fb0739d0383ULL},  // chain B C
        {8, 0xfd6b5255c4dfefddULL},  // index 50:700 and name CA
        {0, 0x14650fb0739d0383ULL},  // index 3:600 and resname LYS HOH
        {250, 0xf17ecd45cfef2933ULL},  // index 10:900 and chain A B
        {52, 0x3d4c4f81f2a8438dULL},  // (index 0:2000 and not name C) and resname ALA
        {1993, 0x5d42638077ec5d86ULL},  // element C and name C*
        {2920, 0x0bc2761a6c99546cULL},  // within 5 of resname HOH
        {2544, 0xcb33d472557d3f84ULL},  // around 5 resname HOH
        {3275, 0x1791628ac83334d2ULL},  // byres (within 3.5 of chain A)
        {3106, 0x481056f6f0a43011ULL},  // within 4 of protein
        {0, 0x14650fb0739d0383ULL},  // around 2.5 (name CA and index 0:300)
        {625, 0x52de7786765ea5eeULL},  // not within 6 of name CA
    },
    {  // 3o5r.cif
        {144, 0x89b11d8fac6011beULL},  // name CA
        {298, 0x78dfcd73e2a6a44aULL},  // resname HOH
        {859, 0x33f55accf1c51d9cULL},  // name CA CB N O
        {393, 0x3fd6e3bf3c6ae52eULL},  // resname HOH ALA GLY
        {1470, 0x406f00c250327442ULL},  // chain A
        {0, 0x14650fb0739d0383ULL},  // chain B C
        {81, 0x8b33bb7c0a06a4ddULL},  // index 50:700 and name CA
        {108, 0x6116f71ee0b0c6d3ULL},  // index 3:600 and resname LYS HOH
        {891, 0x01929529bae102b7ULL},  // index 10:900 and chain A B
        {28, 0x0f3f01e5755d3825ULL},  // (index 0:2000 and not name C) and resname ALA
        {756, 0x96a8a315ed2fe201ULL},  // element C and name C*
        {1263, 0xe08982d6b33cdab0ULL},  // within 5 of resname HOH
        {965, 0x1b81c31692caf6a1ULL},  // around 5 resname HOH
        {1470, 0x406f00c250327442ULL},  // byres (within 3.5 of chain A)
        {1391, 0x1b08953f8907fe8cULL},  // within 4 of protein
        {175, 0x65fc3b61c9f9262eULL},  // around 2.5 (name CA and index 0:300)
        {118, 0x215c75092cb4040fULL},  // not within 6 of name CA
    },
    {  // 1GBT.cif
        {224, 0x5ae2262ed410e62aULL},  // name CA
        {117, 0x6a395e51aed90a2dULL},  // resname HOH
        {985, 0x86a542912456400bULL},  // name CA CB N O
        {287, 0xb0a1cc5c3f45021dULL},  // resname HOH ALA GLY
        {1761, 0x387a27d9c9095215ULL},  // chain A
        {0, 0x14650fb0739d0383ULL},  // chain B C
        {85, 0xfe74cba18136f303ULL},  // index 50:700 and name CA
        {18, 0xb27129ffa39a8b26ULL},  // index 3:600 and resname LYS HOH
        {891, 0x01929529bae102b7ULL},  // index 10:900 and chain A B
        {56, 0x0d9cb624309ea967ULL},  // (index 0:2000 and not name C) and resname ALA
        {1020, 0xff0dba9758c14bbfULL},  // element C and name C*
        {1181, 0x03c37d79e8849b75ULL},  // within 5 of resname HOH
        {1064, 0xc49c6ef7b4f525abULL},  // around 5 resname HOH
        {1761, 0x387a27d9c9095215ULL},  // byres (within 3.5 of chain A)
        {1756, 0xd3188a65c595bcd9ULL},  // within 4 of protein
        {187, 0x2f8541f98bcb3383ULL},  // around 2.5 (name CA and index 0:300)
        {10, 0xac3920d101046769ULL},  // not within 6 of name CA
    },
    {  // 2d0f.cif
        {640, 0x39e79d13af9bb27bULL},  // name CA
        {452, 0x3c66e6b57ff6993cULL},  // resname HOH
        {2950, 0xef9df8f0f06a91a8ULL},  // name CA CB N O
        {884, 0x80e7ccb83332f2b0ULL},  // resname HOH ALA GLY
        {5525, 0x08d1c98a29c2440aULL},  // chain A
        {90, 0x034c7ef8b6777d9eULL},  // chain B C
        {81, 0xfd86d9bea5c1e447ULL},  // index 50:700 and name CA
        {27, 0xab8a45adc5180404ULL},  // index 3:600 and resname LYS HOH
        {891, 0x01929529bae102b7ULL},  // index 10:900 and chain A B
        {68, 0x206e3cdf64b227b9ULL},  // (index 0:2000 and not name C) and resname ALA
        {3264, 0x0a018328281af756ULL},  // element C and name C*
        {4090, 0x88cdb039983aa960ULL},  // within 5 of resname HOH
        {3638, 0x2d67a4725ce79c8fULL},  // around 5 resname HOH
        {5615, 0x88e6de9e3078f40bULL},  // byres (within 3.5 of chain A)
        {5541, 0x37d4b8bf43dbb3aeULL},  // within 4 of protein
        {167, 0xdcb0c56846ecd93cULL},  // around 2.5 (name CA and index 0:300)
        {75, 0x4af74ce1d4ff80f0ULL},  // not within 6 of name CA
    },
    {  // 1l2y.cif
        {20, 0xfa5837aadaf48b5cULL},  // name CA
        {0, 0x14650fb0739d0383ULL},  // resname HOH
        {77, 0x4636e198a0a89329ULL},  // name CA CB N O
        {21, 0xff5b209330090586ULL},  // resname HOH ALA GLY
        {304, 0x4be6310eaadbdaf3ULL},  // chain A
        {0, 0x14650fb0739d0383ULL},  // chain B C
        {17, 0x871aeccde6694058ULL},  // index 50:700 and name CA
        {22, 0xba12c71cb4f46a38ULL},  // index 3:600 and resname LYS HOH
        {294, 0x2acbb91633be5502ULL},  // index 10:900 and chain A B
        {0, 0x14650fb0739d0383ULL},  // (index 0:2000 and not name C) and resname ALA
        {98, 0x391fecd5322f3a57ULL},  // element C and name C*
        {0, 0x14650fb0739d0383ULL},  // within 5 of resname HOH
        {0, 0x14650fb0739d0383ULL},  // around 5 resname HOH
        {304, 0x4be6310eaadbdaf3ULL},  // byres (within 3.5 of chain A)
        {304, 0x4be6310eaadbdaf3ULL},  // within 4 of protein
        {164, 0x15f36ddddaa4e887ULL},  // around 2.5 (name CA and index 0:300)
        {1, 0xf3890b2cd4621d29ULL},  // not within 6 of name CA
    },
};

const core::Structure& structure(const std::string& name) {
  static std::map<std::string, core::Structure> cache;
  auto found = cache.find(name);
  if (found == cache.end()) {
    auto read = read_buffer(testing::read_testdata(name), name, core::ReadOptions{});
    EXPECT_TRUE(read.ok()) << name;
    core::Structure s =
        read.ok() ? std::move(read).value().structure : core::Structure(core::StructureData::empty());
    found = cache.emplace(name, std::move(s)).first;
  }
  return found->second;
}

Digest select_digest(const core::Structure& s, const char* text, bool one_thread) {
  static const auto single = core::SharedPool::start(core::PoolStartup{1, {}});
  core::ExecutionContext context =
      one_thread ? core::ExecutionContext(core::MemoryBudget{core::kDefaultMemoryBudgetBytes}, single)
                 : core::ExecutionContext();
  const query::Query q = query::Query::compile(text).value();
  const query::Groups groups;
  auto selected = select_with_options(s, q, default_select_policy(), groups, context);
  EXPECT_TRUE(selected.ok()) << text << ": " << testing::texts(selected.error());
  if (!selected.ok()) return Digest{0, 0};
  return digest_of(selected.value().atoms);
}

TEST(SelectionDigests, RealFilesSelectWhatTheyDidBefore) {
  // With the variable set, prints the table from the code at hand instead.
  const bool print = std::getenv("TREVANIX_PRINT_SELECTION_DIGESTS") != nullptr;
  int compared = 0;
  for (std::size_t f = 0; f < std::size(kFiles); ++f) {
    const core::Structure& s = structure(kFiles[f]);
    if (print) std::printf("    {  // %s\n", kFiles[f]);
    for (std::size_t q = 0; q < std::size(kQueries); ++q) {
      for (const bool one_thread : {true, false}) {
        const Digest got = select_digest(s, kQueries[q], one_thread);
        if (print && one_thread) {
          std::printf("        {%zu, 0x%016llxULL},  // %s\n", got.atoms,
                      static_cast<unsigned long long>(got.hash), kQueries[q]);
        }
        EXPECT_EQ(got, kRecorded[f][q])
            << kFiles[f] << ": " << kQueries[q] << (one_thread ? ", one thread" : ", pool threads")
            << ": " << got.atoms << " atoms";
        ++compared;
      }
    }
    if (print) std::printf("    },\n");
  }
  EXPECT_EQ(compared, static_cast<int>(2 * std::size(kFiles) * std::size(kQueries)));
}

}  // namespace
}  // namespace trevanix
