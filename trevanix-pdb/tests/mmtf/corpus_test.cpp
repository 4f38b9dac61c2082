// Real MMTF files read through the whole reader.
#include <gtest/gtest.h>

#include "mmtf/mmtf_fixtures.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace {

using namespace trevanix;
using namespace trevanix::pdb::mmtf;

TEST(MmtfCorpus, EveryFileReads) {
  struct Case {
    const char* name;
    std::uint32_t atoms;  // of the (first) model
    std::size_t models;
  };
  const Case cases[] = {{"173D.mmtf", 0, 1}, {"1aki.mmtf", 1079, 1}, {"1l2y.mmtf", 304, 38},
                        {"1ubq-less-optional.mmtf", 660, 1}, {"2axd.mmtf", 1276, 12},
                        {"2d0f.mmtf", 0, 1}, {"3o5r.mmtf", 0, 1}, {"5ugo.mmtf", 0, 1},
                        {"3NJW-onlyrequired.mmtf", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = mmtf_test::read_testdata(c.name);
    auto s = read_mmtf(bytes, {});
    ASSERT_TRUE(s.ok()) << s.error().text() << " " << (s.error().context.empty() ? "" : s.error().context[0].value);
    const core::StructureData& d = s->data();
    std::cerr << c.name << " atoms " << d.atom_count() << " models " << d.topology.models.len()
              << " chains " << d.topology.chains.len() << " bonds " << d.bonds.size() << "\n";
  }
}

}  // namespace
