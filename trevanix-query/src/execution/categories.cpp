/*
 * Decides which atoms of a domain belong to a chemical category, and which carry a given chirality
 * label. For a category, the facts of an atom are gathered from integer annotations, from its
 * chain's polymer and entity kinds and, when no component kind is known, from its component name;
 * one rule per category then reads those facts. Aromatic atoms take a separate path through an
 * annotation or the bond orders. An annotation a category cannot do without is reported as a
 * finding, and that check comes before the test for an empty domain. Where facts cannot differ
 * within a run of atoms, the run is decided once.
 */
#include "trevanix/query/execution/categories.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "execution/findings.hpp"
#include "execution/run_selection.hpp"
#include "language/ascii.hpp"
#include "trevanix/query/language/predicate/scan.hpp"

namespace trevanix::query {
namespace {

constexpr std::array<std::string_view, 36> kAminoAcids = {
    "ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE", "LEU", "LYS",
    "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL", "MSE", "SEC", "PYL", "ASX",
    "GLX", "UNK", "HID", "HIE", "HIP", "HSD", "HSE", "HSP", "CYX", "ASH", "GLH", "LYN"};
constexpr std::array<std::string_view, 13> kNucleotides = {"DA", "DC", "DG", "DT", "DU", "DI", "DN",
                                                           "A",  "C",  "G",  "U",  "I",  "N"};
constexpr std::array<std::string_view, 10> kWaters = {"HOH",  "WAT",  "DOD", "H2O", "SOL",
                                                      "TIP3", "TIP4", "SPC", "T3P", "T4P"};

// The match is exact and case-sensitive: "ALA" is found, "ala" is not and ends up as Other.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// Roles are bit sets, and a value above this limit is dropped as if the atom had no role. The
// masks below may overlap: the nucleic backbone and sugar masks share the bits 0x00300, so one
// atom can satisfy both categories.
constexpr std::uint32_t kRoleLimit = 0x3FFFF;
constexpr std::uint32_t kBackbone = 0x0000F;
constexpr std::uint32_t kSidechain = 0x00010;
constexpr std::uint32_t kNucleicBackbone = 0x007E0;
constexpr std::uint32_t kNucleicSugar = 0x03B00;
constexpr std::uint32_t kNucleicBase = 0x1C000;

// Gives null both for a missing annotation and for one that holds another type, so later code has
// a single "no column" case to handle.
const core::AnnotationColumn<std::int64_t>* integer_annotation(const core::StructureData& structure,
                                                               std::string_view name) {
  const core::AtomAnnotation* a = structure.annotations.get(name);
  return a == nullptr ? nullptr : std::get_if<core::AnnotationColumn<std::int64_t>>(a);
}

// A null column, an atom without an entry and an entry not marked Present all come back as
// nothing, so the rules cannot mistake a placeholder number for a value.
std::optional<std::int64_t> present_integer(const core::AnnotationColumn<std::int64_t>* column,
                                            std::uint32_t atom) {
  if (column == nullptr) return std::nullopt;
  const auto v = column->get(atom);
  if (!v || v->second != core::Presence::Present) return std::nullopt;
  return v->first;
}

// These categories are refused when the "component_kind" annotation is missing altogether. Ion,
// lipid and saccharide have no rule on names, so without the annotation they would select nothing
// and look like a true empty answer. Protein, nucleic, water, polymer and ligand are absent here
// because their rules can fall back on the component name.
bool needs_component_kinds(Category c) {
  switch (c) {
    case Category::Backbone:
    case Category::Sidechain:
    case Category::NucleicBackbone:
    case Category::NucleicBase:
    case Category::NucleicSugar:
    case Category::Ion:
    case Category::Lipid:
    case Category::Saccharide:
      return true;
    default:
      return false;
  }
}

// The categories whose rule tests a role mask. Without the role annotation no atom could pass, so
// it is demanded up front. A new category that reads the role in holds belongs here too.
bool needs_roles(Category c) {
  switch (c) {
    case Category::Backbone:
    case Category::Sidechain:
    case Category::NucleicBackbone:
    case Category::NucleicBase:
    case Category::NucleicSugar:
      return true;
    default:
      return false;
  }
}

// The facts of one atom that the category rules read.
struct Facts {
  // Set only for values 0 to 7. A present 0 still counts as known and so blocks the fallback on
  // names.
  std::optional<std::int64_t> ck;
  std::optional<std::uint32_t> role;
  core::PolymerKind pk = core::PolymerKind::None;
  // None when the chain has no entity or the entity has no kind; entity_unknown treats that like
  // an explicit Unknown.
  std::optional<core::EntityKind> ek;
  bool het = false;
  bool hydrogen = false;
  ComponentClass name_class = ComponentClass::Other;  // read only when ck is none
  bool named = false;                                 // the atom has a component name
};

// Either the component kind or the chain's polymer kind is enough on its own. The name decides
// only when there is no component kind and the chain's kind is None or Other: an ALA without a
// component kind in a Dna chain is not protein. Comparing an empty optional with 1 is false, so a
// missing kind needs no test of its own.
bool protein(const Facts& f) {
  if (f.ck == 1 || f.pk == core::PolymerKind::Protein) return true;
  return !f.ck && (f.pk == core::PolymerKind::None || f.pk == core::PolymerKind::Other) &&
         f.name_class == ComponentClass::AminoAcid;
}
// Same scheme as protein, with three polymer kinds that settle the matter at once.
bool nucleic(const Facts& f) {
  if (f.ck == 2 || f.pk == core::PolymerKind::Dna || f.pk == core::PolymerKind::Rna ||
      f.pk == core::PolymerKind::NucleicHybrid) {
    return true;
  }
  return !f.ck && (f.pk == core::PolymerKind::None || f.pk == core::PolymerKind::Other) &&
         f.name_class == ComponentClass::Nucleotide;
}
// The entity says nothing about the atom: the name may decide.
bool entity_unknown(const Facts& f) { return !f.ek || *f.ek == core::EntityKind::Unknown; }

// Applies one category's rule to facts already gathered and reads nothing else. That is what lets
// evaluate_category reuse one answer for many atoms, so a rule that starts to read another fact
// must be checked against the conditions for reuse there.
bool holds(Category category, const Facts& f) {
  const auto role = [&](std::uint32_t mask) { return f.role && (*f.role & mask) != 0; };
  switch (category) {
    case Category::Protein:
      return protein(f);
    case Category::Backbone:
      return f.role && protein(f) && role(kBackbone);
    case Category::Sidechain:
      // Hydrogens are left out of the side chain, whereas the backbone rule above keeps a hydrogen
      // that carries a backbone role. This makes the rule depend on the element, which is why
      // Sidechain is not decided per run.
      return f.role && protein(f) && role(kSidechain) && !f.hydrogen;
    case Category::Nucleic:
      return nucleic(f);
    case Category::NucleicBackbone:
      return f.role && nucleic(f) && role(kNucleicBackbone);
    case Category::NucleicBase:
      return f.role && nucleic(f) && role(kNucleicBase);
    case Category::NucleicSugar:
      return f.role && nucleic(f) && role(kNucleicSugar);
    case Category::Water:
      if (f.ck == 6 || f.ek == core::EntityKind::Water) return true;
      // The name is asked only if neither the component kind nor the entity has spoken: a HOH
      // whose entity is NonPolymer is not taken as water here.
      return !f.ck && entity_unknown(f) && f.name_class == ComponentClass::Water;
    case Category::Ion:
      return f.ck == 7;
    case Category::Lipid:
      return f.ck == 4;
    case Category::Saccharide:
      return f.ck == 3;
    case Category::Hetero:
      return f.het;
    case Category::Hydrogen:
      return f.hydrogen;
    case Category::Heavy:
      return !f.hydrogen;
    case Category::Polymer:
      if (f.pk != core::PolymerKind::None) return true;
      return !f.ck && entity_unknown(f) &&
             (f.name_class == ComponentClass::AminoAcid ||
              f.name_class == ComponentClass::Nucleotide);
    case Category::Ligand:
      if (f.ck == 5 || f.ek == core::EntityKind::NonPolymer) return true;
      // Other is also the class of a name that could not be resolved, so `named` is needed to keep
      // atoms without a component name from being selected as ligands.
      return !f.ck && entity_unknown(f) && f.named && f.name_class == ComponentClass::Other;
    case Category::Aromatic:
      // evaluate_category sends Aromatic to its own function before any facts are gathered, so
      // this case only completes the switch.
      return false;
  }
  return false;
}

// Lists the categories whose rule can read the name class, directly or through protein and
// nucleic. For the others the name lookup is skipped, and the name facts keep their defaults.
bool uses_names(Category c) {
  switch (c) {
    case Category::Protein:
    case Category::Backbone:
    case Category::Sidechain:
    case Category::Nucleic:
    case Category::NucleicBackbone:
    case Category::NucleicBase:
    case Category::NucleicSugar:
    case Category::Water:
    case Category::Polymer:
    case Category::Ligand:
      return true;
    default:
      return false;
  }
}

// The annotation has priority: once it exists, bond orders are not consulted, even for atoms it
// has no value for. Only a structure with neither annotation nor bonds gives a finding.
core::Result<core::AtomSelection, core::Diagnostic> aromatic(const core::StructureData& structure,
                                                             const core::AtomSelection& domain) {
  if (const core::AtomAnnotation* a = structure.annotations.get("aromatic")) {
    if (domain.is_empty()) return core::AtomSelection::empty();
    const auto* flags = std::get_if<core::AnnotationColumn<bool>>(a);
    if (flags == nullptr) return core::AtomSelection::empty();
    return scan(structure, domain, [&](const AtomRow& row) {
      const auto v = flags->get(row.atom);
      return v && v->second == core::Presence::Present && v->first;
    });
  }
  if (structure.bonds.available()) {
    // Collected once for the whole structure; the list is sorted, as the binary search per atom
    // requires.
    const std::vector<std::uint32_t> atoms = aromatic_bond_atoms(structure);
    return scan(structure, domain, [&](const AtomRow& row) {
      return std::binary_search(atoms.begin(), atoms.end(), row.atom);
    });
  }
  return core::err(findings::required("aromatic bond annotations"));
}

}  // namespace

ComponentClass component_class(std::string_view name) {
  if (in(kAminoAcids, name)) return ComponentClass::AminoAcid;
  if (in(kNucleotides, name)) return ComponentClass::Nucleotide;
  if (in(kWaters, name)) return ComponentClass::Water;
  return ComponentClass::Other;
}

// Returns both ends of each aromatic bond in ascending order without duplicates. In a ring an atom
// sits on two such bonds and is pushed twice, which the final unique pass removes; unique only
// drops neighbours, so the sort has to come first. The loop stops at the shortest of the columns.
std::vector<std::uint32_t> aromatic_bond_atoms(const core::StructureData& structure) {
  const auto& bonds = structure.bonds;
  const auto a = bonds.atom_a();
  const auto b = bonds.atom_b();
  const auto order = bonds.order();
  const std::size_t n = bonds.size();
  std::vector<std::uint32_t> atoms;
  for (std::size_t i = 0; i < n && i < a.size() && i < b.size() && i < order.size(); ++i) {
    if (order[i] == core::BondOrder::Aromatic) {
      atoms.push_back(a[i]);
      atoms.push_back(b[i]);
    }
  }
  std::sort(atoms.begin(), atoms.end());
  atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
  return atoms;
}

core::Result<core::AtomSelection, core::Diagnostic> evaluate_category(
    const core::StructureData& structure, Category category, const core::AtomSelection& domain) {
  if (category == Category::Aromatic) return aromatic(structure, domain);
  // Both refusals come before the empty-domain return, so whether a query is refused does not
  // depend on how far earlier operands narrowed the domain.
  if (needs_component_kinds(category) && structure.annotations.get("component_kind") == nullptr) {
    return core::err(findings::required("CCD component annotations"));
  }
  if (needs_roles(category) && structure.annotations.get("polymer_atom_role") == nullptr) {
    return core::err(findings::required("explicit CCD polymer atom-role annotations"));
  }
  if (domain.is_empty()) return core::AtomSelection::empty();

  // Looked up once: the rules read the same columns for every atom.
  const auto* kinds = integer_annotation(structure, "component_kind");
  const auto* roles = integer_annotation(structure, "polymer_atom_role");
  const auto& chains = structure.topology.chains;
  const auto& entities = structure.topology.entities;
  const auto& residues = structure.topology.residues;
  const bool names = uses_names(category);
  // Each component id's class and whether its text resolves, worked out once
  // per id: 0 not yet, else 1 + (class << 1 | resolves).
  std::vector<std::uint8_t> known(
      std::size_t{core::kCanonicalCount} + structure.dictionary.local_count(), 0);
  const auto name_facts = [&](core::SymbolId id) -> std::pair<ComponentClass, bool> {
    // An id beyond the table has no slot; its class is worked out again on each call.
    std::uint8_t* slot = id < known.size() ? &known[id] : nullptr;
    if (slot != nullptr && *slot != 0) {
      // Undoes the packing. A slot of 4 gives 3, which is class value 1 with the resolves bit set.
      const auto packed = static_cast<std::uint8_t>(*slot - 1);
      return {static_cast<ComponentClass>(packed >> 1), (packed & 1) != 0};
    }
    const auto text = structure.resolve(id);
    const ComponentClass c = text ? component_class(*text) : ComponentClass::Other;
    if (slot != nullptr) {
      *slot = static_cast<std::uint8_t>(1 + ((static_cast<unsigned>(c) << 1) | (text ? 1u : 0u)));
    }
    return {c, text.has_value()};
  };

  // The facts of one atom; `at` is its chunk row, when it has one.
  // The polymer and entity kinds of the last chain met: runs of one chain
  // follow each other.
  std::optional<
      std::pair<core::ChainIndex, std::pair<core::PolymerKind, std::optional<core::EntityKind>>>>
      chain_facts;
  // `residue`, when given, is the residue the chunk maps the atom to.
  const auto facts_of = [&](const AtomRow& row, const std::optional<ChunkRow>& at,
                            std::optional<std::uint32_t> residue = std::nullopt) {
    Facts f;
    // A value outside 0 to 7 is treated as missing, so the name may still decide for that atom.
    if (const auto ck = present_integer(kinds, row.atom); ck && *ck >= 0 && *ck <= 7) f.ck = ck;
    if (const auto role = present_integer(roles, row.atom);
        role && *role >= 0 && *role <= kRoleLimit) {
      f.role = static_cast<std::uint32_t>(*role);
    }
    // Holds one chain only. Returning to an earlier chain costs a new lookup but gives the same
    // facts.
    if (!chain_facts || chain_facts->first != row.chain) {
      const auto pk = chains.polymer_kind.get(row.chain).value_or(core::PolymerKind::None);
      std::optional<core::EntityKind> ek;
      if (const auto entity = chains.entity.get(row.chain)) ek = entities.kind.get(*entity);
      chain_facts.emplace(row.chain, std::pair{pk, ek});
    }
    f.pk = chain_facts->second.first;
    f.ek = chain_facts->second.second;
    f.het = residues.is_het(row.residue);
    // An atom without a chunk row is not counted as hydrogen, so Heavy accepts it.
    f.hydrogen = at && at->chunk->element_at(at->row) == std::uint8_t{1};
    if (names && !f.ck) {
      std::optional<core::SymbolId> id;
      if (at) {
        // An atom's own component id goes before its residue's, since alternates at one position
        // may be different components. An absent symbol does not count as an id and leaves the
        // residue's label to decide.
        if (at->chunk->alternate_component_id) {
          const auto own = at->chunk->alternate_component_id->get(at->row);
          if (own && *own != core::kAbsentSymbol) id = *own;
        }
        if (!id) {
          if (!residue) residue = at->chunk->residue_at(at->row, residues);
          if (residue) id = residues.label_comp_id.get(*residue);
        }
      }
      if (id) {
        const auto [name_class, named] = name_facts(*id);
        f.name_class = name_class;
        f.named = named;
      }
    }
    return f;
  };

  // Without per-atom annotations and for a rule that does not read the
  // element, every fact but the atom's own component id is the residue's or
  // the chain's: a run of one residue inside one chunk without own component
  // ids is decided once, from its first atom.
  const bool per_run = kinds == nullptr && roles == nullptr && category != Category::Sidechain &&
                       category != Category::Hydrogen && category != Category::Heavy;
  // Answers by component id: -1 not yet known, 0 no, 1 yes. The table has one entry per id and is
  // valid for one chain only, because polymer and entity kinds enter the rules.
  std::vector<std::int8_t> decided(known.size(), -1);
  std::optional<core::ChainIndex> decided_chain;
  const auto chunks = structure.chunk_list();
  // The chunk cursor moves forward only and is shared by all runs, so chunks and runs both have to
  // come in ascending atom order.
  std::size_t k = 0;
  RunCollector selected;
  walk_runs(structure, domain, [&](const AtomRun& run) {
    while (k < chunks.size() && chunks[k].atoms.end <= run.first) ++k;
    // Null when the run starts in a gap between chunks or after the last one.
    const core::AtomChunk* chunk =
        k < chunks.size() && chunks[k].atoms.start <= run.first ? &chunks[k] : nullptr;
    // The run must end inside the chunk as well. One that crosses into the next chunk, or whose
    // chunk has own component ids while names matter, is decided atom by atom below.
    if (per_run && chunk != nullptr && run.end <= chunk->atoms.end &&
        !(names && chunk->alternate_component_id)) {
      // Residues do not share atoms, so the residue the walk holds the run
      // in is the one the chunk maps its atoms to.
      const AtomRow first{run.first, run.residue, run.chain, chunk};
      const std::optional<ChunkRow> at = ChunkRow{chunk, run.first - chunk->atoms.start};
      // A rule on names then reads nothing but the chain and the component
      // id: decided once per id within a chain.
      const auto id = names ? residues.label_comp_id.get(run.residue) : std::nullopt;
      // The residue's het flag is not part of the key. That is sound because only Hetero reads it,
      // and Hetero does not use names, so it has no id here and is decided per run below.
      if (id && *id < decided.size()) {
        // A new chain may have other polymer or entity kinds, so answers from the last one are
        // dropped.
        if (decided_chain != run.chain) {
          std::fill(decided.begin(), decided.end(), std::int8_t{-1});
          decided_chain = run.chain;
        }
        std::int8_t& d = decided[*id];
        if (d < 0) d = holds(category, facts_of(first, at, run.residue)) ? 1 : 0;
        if (d != 0) selected.add(run.first, run.end);
        return;
      }
      if (holds(category, facts_of(first, at, run.residue))) selected.add(run.first, run.end);
      return;
    }
    // The cursor is advanced per atom here because the run may cross chunk borders.
    for (std::uint32_t a = run.first; a < run.end; ++a) {
      while (k < chunks.size() && chunks[k].atoms.end <= a) ++k;
      const core::AtomChunk* own =
          k < chunks.size() && chunks[k].atoms.start <= a ? &chunks[k] : nullptr;
      const AtomRow row{a, run.residue, run.chain, own};
      if (holds(category, facts_of(row, chunk_row(structure, row)))) selected.add(a, a + 1);
    }
  });
  return std::move(selected).finish();
}

core::Result<core::AtomSelection, core::Diagnostic> evaluate_chirality(
    const core::StructureData& structure, std::string_view text,
    const core::AtomSelection& domain) {
  const core::AtomAnnotation* a = structure.annotations.get("chirality");
  const auto* labels =
      a == nullptr ? nullptr : std::get_if<core::AnnotationColumn<core::SymbolId>>(a);
  // A missing annotation and one that does not hold symbols give the same finding.
  if (labels == nullptr) return core::err(findings::required("CCD stereochemistry"));
  if (domain.is_empty()) return core::AtomSelection::empty();
  // Lowered once before the scan instead of once per atom.
  const std::string wanted = ascii::lowered(text);
  return scan(structure, domain, [&](const AtomRow& row) {
    const auto v = labels->get(row.atom);
    if (!v || v->second != core::Presence::Present) return false;
    const auto label = structure.resolve(v->first);
    return label && ascii::is_keyword(*label, wanted);
  });
}

}  // namespace trevanix::query
