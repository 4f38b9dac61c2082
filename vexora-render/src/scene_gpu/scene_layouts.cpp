/*
 * Holds the binding layouts of the scene's shader groups as a compact text table and turns them
 * into typed entries. The first call of scene_layouts parses the whole table through build_layouts
 * and parse_entry, and later calls return the same vector. Parsing cuts string views out of the
 * literals, so the text itself is neither copied nor changed. A token the parser does not know
 * ends the program instead of yielding a partial layout. storage_buffers_per_stage then works on a
 * parsed layout and tallies its storage buffers by shader stage.
 */
#include "vexora/render/scene_gpu/scene_layouts.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

namespace vexora::render {
namespace {

// One row of the table. Entries are separated by ";" and the fields inside an entry by single
// spaces, which is what parse_entry splits on. Binding numbers are written out, so gaps such as 14
// to 16 are allowed.
struct LayoutText {
  std::string_view label;
  std::string_view entries;  // "binding stages kind; ..."
};

// Written in the notation of the layout contract so that it reads against
// the shader declarations: stages V, F, C joined by "+"; kinds "uniform",
// "storage RO", "storage RW", "tex3d f32", "tex3d u32", "st3d FORMAT".
constexpr LayoutText kLayouts[] = {
    {"group0: per-frame",
     "0 V+F+C uniform"},
    {"group2: per-representation",
     "0 V+F+C storage RO; 1 V+F+C storage RO; 2 V+F uniform; 3 V storage RO; "
     "4 V storage RO; 5 V storage RO; 6 V+F+C storage RO; 7 F+C storage RO; "
     "8 F+C storage RO; 9 V+F+C uniform; 10 F tex3d f32; 11 F tex3d f32; "
     "12 F tex3d f32; 13 V+F storage RO; 14 V+F+C uniform; 16 V+F+C storage RO; "
     "17 F uniform; 18 V+F+C uniform; 19 F storage RO; 20 V+F+C uniform"},
    {"group2: quality tracing",
     "0 F storage RO; 1 F storage RO; 2 F uniform; 6 F storage RO; 7 F storage RO; "
     "8 F storage RO; 9 F uniform; 14 F uniform; 16 F storage RO; 17 F uniform; "
     "18 F uniform; 19 F storage RO; 20 F uniform; 21 F storage RO"},
    {"group2: density volume representation",
     "0 F tex3d f32; 1 V+F uniform; 2 F tex3d f32; 3 F storage RO; 4 F uniform"},
    {"group2: categorical segmentation representation",
     "0 F tex3d u32; 1 V+F uniform; 2 F storage RO; 3 F storage RO; 4 F uniform"},
    {"group2: cartoon representation",
     "0 V+F+C storage RO; 1 V+F+C storage RO; 2 V+F uniform; 3 V+F uniform; "
     "4 V storage RO; 5 V storage RO; 6 V storage RO; 7 V storage RO; "
     "8 V+F storage RO; 9 F storage RO; 10 F storage RO; 11 F storage RO; "
     "12 V+F uniform; 13 V storage RO"},
    {"atom cull slot",
     "0 C storage RO; 2 C storage RW; 4 C storage RW; 5 C storage RW; 6 C uniform; "
     "7 C uniform; 8 C uniform; 9 C storage RO; 10 C storage RW; 14 C storage RW; "
     "15 C uniform"},
    {"bond cull slot",
     "0 C storage RO; 1 C storage RO; 2 C storage RW; 3 C storage RW; "
     "4 C storage RW; 5 C storage RW; 6 C uniform; 7 C uniform; 8 C uniform; "
     "9 C storage RO; 14 C storage RW; 15 C uniform"},
    {"visual evaluation slot",
     "0 C storage RO; 2 C storage RW; 4 C storage RW; 8 C uniform; 9 C storage RO; "
     "11 C storage RO; 12 C storage RO; 13 C storage RO; 14 C storage RW; "
     "15 C uniform"},
    {"group2: interaction glyph table",
     "0 V+F+C storage RO; 1 V storage RO"},
    {"group2: primitive table",
     "0 V+F+C storage RO; 1 V storage RO; 2 C storage RO"},
    {"group2: primitive particle motion",
     "0 C storage RW; 1 C storage RW; 2 C storage RO"},
    {"group2: primitive shadow casters",
     "6 V+F storage RO"},
    {"group1: relation culling",
     "0 C storage RO; 1 C storage RW; 2 C storage RW; 3 C storage RW; 4 C uniform; "
     "5 C storage RO; 6 C storage RO; 7 C storage RO; 8 C storage RW; 9 C uniform"},
    {"group1: dynamic relation resolver",
     "0 C storage RO; 1 C storage RO; 2 C storage RO; 3 C storage RW; 4 C uniform; "
     "5 C uniform; 6 C storage RO; 7 C storage RO; 8 C uniform; 9 C uniform"},
    {"group1: generic point culling",
     "0 C storage RO; 1 C storage RW; 3 C uniform; 4 C storage RW; 5 C storage RO; "
     "6 C storage RO; 7 C storage RO; 8 C storage RW; 9 C uniform; 10 C storage RO"},
    {"group2: generic point rendering",
     "0 V storage RO; 1 V storage RO; 2 V+F uniform; 3 F storage RO; "
     "4 V+F storage RO; 5 V+F uniform; 6 F uniform; 7 V storage RO"},
    {"group1: generic instance culling",
     "0 C storage RO; 1 C storage RW; 3 C uniform; 4 C storage RO; 5 C storage RO; "
     "6 C storage RO; 7 C storage RW; 8 C uniform; 9 C storage RO; 10 C storage RO"},
    {"group2: generic analytic instances",
     "5 V storage RO; 6 V storage RO; 7 V storage RO; 8 V storage RO; "
     "9 V+F uniform; 10 F storage RO; 11 V+F storage RO; 12 V+F uniform; "
     "13 F uniform; 14 V storage RO; 15 V storage RO"},
    {"group0: generic instance timeline",
     "0 C storage RO; 1 C storage RO; 2 C storage RW; 3 C uniform"},
    {"attribute timeline materialization",
     "0 C storage RW; 1 C uniform"},
    {"group2: compact ligand poses",
     "7 V storage RO; 8 V storage RO; 9 V storage RO; 10 V storage RO; "
     "11 V storage RO"},
    {"group2: deterministic label decluttering",
     "0 C storage RO; 1 C storage RO; 2 C storage RW; 3 C storage RW; "
     "4 C storage RW; 5 C uniform"},
    {"group2: visible semantic labels",
     "0 V storage RO"},
    {"group2: screen overlays",
     "0 V storage RO"},
    {"trajectory interpolation",
     "0 V+F+C storage RO; 1 V+F+C storage RO; 2 C storage RW; 3 C storage RW; "
     "4 C uniform"},
    {"temporal occupancy accumulation",
     "0 C storage RW; 1 C storage RO; 2 C storage RO; 3 C uniform; "
     "4 C st3d r32float; 5 C st3d rg32float"},
    {"group1: surface field output",
     "0 C st3d r32float"},
    {"group2: surface field input",
     "0 C storage RO; 1 C storage RO; 6 C storage RO; 7 C storage RO; "
     "8 C storage RO; 9 C uniform"},
    {"group1: surface field erosion",
     "0 C tex3d f32; 1 C st3d r32float; 2 C storage RO"},
    {"group1: surface field normals",
     "0 C tex3d f32; 1 C st3d rgba8snorm"},
    {"surface component working set",
     "0 C tex3d f32; 1 C st3d r32float; 2 C storage RW; 3 C storage RW; 4 C uniform"},
    // The paged programs bind a buffer read-write and read-only at once (the
    // coordinate arena, the visible rows) and draw indirectly from the
    // command arena they write. One group holding all of that would conflict
    // in every dispatch and draw, since a group's every binding counts, so
    // each batch has a compute group and a drawing group over the same data.
    {"paged structure chunks",
     "0 C storage RW; 1 C storage RO; 2 C storage RO; 3 C storage RW; "
     "4 C storage RW; 6 C storage RO; 7 C storage RO"},
    {"paged provider bonds",
     "0 C storage RO; 1 C storage RO; 2 C storage RO; 3 C storage RW; 4 C storage RW"},
    {"paged structure chunk drawing",
     "2 V storage RO; 5 V storage RO; 8 V storage RO"},
    {"paged provider bond drawing",
     "0 V storage RO; 1 V storage RO; 2 V storage RO; 5 V storage RO"},
    // The cartoon group's deformation inputs for the program that poses a
    // slot once per image, and its output. Apart from the drawing group:
    // that one binds the output read-only at 4, which in one dispatch
    // would conflict with writing it.
    {"ribbon poses",
     "0 C storage RO; 3 C uniform; 4 C storage RO; 5 C storage RO; 6 C storage RO; "
     "7 C storage RO; 13 C storage RO; 14 C storage RW"},
};
// Adding or removing a row must go with a change of kSceneLayoutCount, or the build stops here.
static_assert(std::size(kLayouts) == kSceneLayoutCount);

// Cuts the text up to the first separator off the front and returns it; the caller's view moves
// past the separator. From "V+F" with "+" it returns "V" and leaves "F". Without a separator the
// whole text is returned and the view becomes empty, which is what ends the loops that call this.
std::string_view next_field(std::string_view& text, char separator) {
  const std::size_t end = text.find(separator);
  std::string_view field = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  return field;
}

// The table is constant and checked by the tests; a malformed entry is a
// programming error, caught on first use.
SceneLayoutEntry parse_entry(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // For "7 F+C storage RO" the result is binding 7, the FRAGMENT and COMPUTE bits, and
  // StorageRead.
  SceneLayoutEntry entry;
  const std::string_view binding = next_field(text, ' ');
  // from_chars reports an error when the field does not start with a digit or the number does not
  // fit the binding's type.
  if (std::from_chars(binding.data(), binding.data() + binding.size(), entry.binding).ec !=
      std::errc{}) {
    std::abort();
  }
  // After this cut, text holds just the kind. It must stay in one piece because kinds such as
  // "storage RO" contain a space themselves.
  std::string_view stages = next_field(text, ' ');
  while (!stages.empty()) {
    // The stage bits are joined with OR, so the order of the letters does not matter.
    const std::string_view stage = next_field(stages, '+');
    if (stage == "V") {
      entry.stages |= SceneStage::VERTEX;
    } else if (stage == "F") {
      entry.stages |= SceneStage::FRAGMENT;
    } else if (stage == "C") {
      entry.stages |= SceneStage::COMPUTE;
    } else {
      std::abort();
    }
  }
  // The kind is compared as a whole, so a trailing space or a doubled space in the table would
  // match no branch and abort.
  if (text == "uniform") {
    entry.kind = SceneBinding::Uniform;
  } else if (text == "storage RO") {
    entry.kind = SceneBinding::StorageRead;
  } else if (text == "storage RW") {
    entry.kind = SceneBinding::StorageReadWrite;
  } else if (text == "tex3d f32") {
    entry.kind = SceneBinding::Texture3dFloat;
  } else if (text == "tex3d u32") {
    entry.kind = SceneBinding::Texture3dUint;
  } else if (text == "st3d r32float") {
    // A storage texture also needs its format. The new value is built from the binding and stages
    // parsed above before it replaces the entry, so both survive the assignment.
    entry = {entry.binding, entry.stages, SceneBinding::StorageTexture3d, StorageFormat::R32Float};
  } else if (text == "st3d rg32float") {
    entry = {entry.binding, entry.stages, SceneBinding::StorageTexture3d, StorageFormat::Rg32Float};
  } else if (text == "st3d rgba8snorm") {
    entry = {entry.binding, entry.stages, SceneBinding::StorageTexture3d,
             StorageFormat::Rgba8Snorm};
  } else {
    // A new kind or storage format in the table needs its own branch above, otherwise the first
    // use of the layouts ends here.
    std::abort();
  }
  return entry;
}

// Keeps the order of kLayouts, so a position in the result is the position of the row in the
// table. Moving a row therefore changes what an index refers to.
std::vector<SceneLayout> build_layouts() {
  std::vector<SceneLayout> layouts;
  layouts.reserve(kSceneLayoutCount);
  for (const LayoutText& text : kLayouts) {
    // The label is taken over as written and the entries start empty, to be filled in the order of
    // the text.
    SceneLayout layout{text.label, {}};
    std::string_view rest = text.entries;
    while (!rest.empty()) layout.entries.push_back(parse_entry(next_field(rest, ';')));
    // The move hands over the entry list without copying it; layout is not used again in this
    // pass.
    layouts.push_back(std::move(layout));
  }
  return layouts;
}

}  // namespace

// The returned reference stays valid until the program's static objects are destroyed, so callers
// can hold on to it or to the layouts inside it.
const std::vector<SceneLayout>& scene_layouts() {
  // Initialised on the first call only. The language makes concurrent first callers wait until the
  // table is built, so no lock is needed.
  static const std::vector<SceneLayout> layouts = build_layouts();
  return layouts;
}

// Counts storage buffers as each stage sees them, so a buffer visible to several stages counts
// once in each of them. For "trajectory interpolation", bindings 0 and 1 are V+F+C and 2 and 3 are
// C, which gives vertex 2, fragment 2 and compute 4.
StageStorageCounts storage_buffers_per_stage(const SceneLayout& layout) {
  StageStorageCounts counts;
  for (const SceneLayoutEntry& entry : layout.entries) {
    // Uniforms, sampled textures and storage textures are left out. In "temporal occupancy
    // accumulation" the two st3d entries add nothing, and compute comes to 3.
    if (entry.kind != SceneBinding::StorageRead && entry.kind != SceneBinding::StorageReadWrite) {
      continue;
    }
    // Three separate tests instead of an else chain, because one entry can carry several stage
    // bits.
    if ((entry.stages & SceneStage::VERTEX) != 0) ++counts.vertex;
    if ((entry.stages & SceneStage::FRAGMENT) != 0) ++counts.fragment;
    if ((entry.stages & SceneStage::COMPUTE) != 0) ++counts.compute;
  }
  return counts;
}

}  // namespace vexora::render
