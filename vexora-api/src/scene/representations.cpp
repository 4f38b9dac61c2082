/*
 * Turns the representations of a scene document into stored representations, each with a
 * selection, a render configuration and possibly a visual program. For each one the target is
 * evaluated, the appearance prepared, and a configuration built from the defaults of its kind,
 * then the appearance, then the form's own settings. That order matters, as later steps overwrite
 * earlier ones. Selections are shared through a map that the caller owns, and the first error ends
 * the run.
 */
#include "vexora/api/scene/representations.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "vexora/api/scene/select.hpp"
#include "vexora/api/science/lower.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
using K = core::RepresentationKind;
using Form = RepresentationFormSpec;

template <class T>
using PlacementResult = trevanix::core::Result<T, Error>;

// The store's surface setting numbers a style s above solid as sub-value
// s - 1; solid has none.
core::SurfaceSetting surface_setting(SurfaceKind kind, SurfaceStyle style) {
  core::SurfaceSetting setting;
  setting.kind = static_cast<std::uint8_t>(kind);
  const auto code = static_cast<std::uint8_t>(style);
  // Solid has code 0, and subtracting from it would wrap to 255, so it keeps the setting's
  // default. A style with code 2 gets sub-value 1.
  if (code != 0) setting.sub = static_cast<std::uint8_t>(code - 1);
  return setting;
}

// The target evaluated on every placed structure (once per key), then the
// representation's own structure's part stored alone.
PlacementResult<core::SelectionHandle> target_selection(
    core::Scene& store, StructureId structure, core::StructureHandle placed,
    const Selection& target, std::map<std::string, core::SelectionHandle>& selections) {
  // The key joins structure and target, so representations that agree in both share one stored
  // selection, while the same target on another structure gets its own.
  auto key = lower::selection_key(structure, target);
  if (!key) return err(std::move(key).error());
  if (const auto it = selections.find(*key); it != selections.end()) return it->second;
  auto everywhere = select_everywhere(store, target);
  if (!everywhere) return err(std::move(everywhere).error());
  const core::AtomSelection* own = store.selection_for(*everywhere, placed);
  // A target with no part on this structure is stored as an empty selection and is not an error.
  // The clone gives the new entry its own atoms, apart from the evaluated selection.
  core::AtomSelection atoms = own != nullptr ? own->clone() : core::AtomSelection::empty();
  auto handle = store.add_structure_selection(placed, std::move(atoms));
  if (!handle) return err(Error(std::move(handle).error()));
  selections.emplace(std::move(key).value(), *handle);
  return *handle;
}

}  // namespace

// Supplies a value for settings that a form may not carry. For instance, a ball-and-stick form
// overwrites the radius scale of 0.25 set here, while the line width of 1.5 stays.
core::RepresentationConfig default_configuration(K kind) {
  core::RepresentationConfig config;
  config.kind = kind;
  config.radius_scale = kind == K::BallAndStick ? 0.25f : 1.0f;
  config.uniform_radius = 0.18f;  // the bond radius
  config.probe_radius = 1.4f;
  config.surface = surface_setting(SurfaceKind::SolventExcluded, SurfaceStyle::Solid);
  config.form.isolevel = kind == K::Surface ? 0.0f : 1.0f;
  config.form.ribbon_width = kind == K::PaperChain ? 0.0f : 1.2f;
  config.form.point_size = 3.0f;
  config.form.line_width = 1.5f;
  config.form.gaussian_width = 1.0f;
  config.form.pattern_spacing = 1.5f;
  config.form.tube_radius = kind == K::Trace ? 0.12f : 0.3f;
  return config;
}

// Writes only the fields that belong to the form held and leaves the rest of `config` alone, so it
// has to run after the defaults are set.
void apply_form(const RepresentationFormSpec& form, core::RepresentationConfig& config) {
  std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, Form::Cartoon> || std::is_same_v<F, Form::NucleicAcid> ||
                      std::is_same_v<F, Form::Glycan>) {
          config.form.ribbon_width = f.width;
        } else if constexpr (std::is_same_v<F, Form::BallAndStick> ||
                             std::is_same_v<F, Form::Licorice> ||
                             std::is_same_v<F, Form::BasePairs>) {
          config.radius_scale = f.radius;
          config.uniform_radius = f.bond_radius;
        } else if constexpr (std::is_same_v<F, Form::Spacefill> || std::is_same_v<F, Form::Bases>) {
          config.radius_scale = f.radius;
        } else if constexpr (std::is_same_v<F, Form::Lines>) {
          config.form.line_width = f.width;
        } else if constexpr (std::is_same_v<F, Form::Points>) {
          config.form.point_size = f.size;
        } else {
          // Surface is the only form left for this branch. A form type added to the variant stops
          // the build here until it gets a branch of its own.
          static_assert(std::is_same_v<F, Form::Surface>);
          config.surface = surface_setting(f.surface, f.style);
          config.probe_radius = f.probe_radius;
          config.form.isolevel = f.isolevel;
        }
      },
      form.form());
}

// Compares the program's outputs with those the representation kind accepts, and turns a mismatch
// into an invalid-program error that keeps the reason's text.
PlacementResult<void> check_outputs(K kind, const core::visual::VisualProgram& program) {
  auto fits = program.validate_compatibility(core::visual_output_mask(kind));
  if (!fits) return err(Error(core::CoreError::invalid_visual_program(fits.error().text())));
  return {};
}

core::StoredRepresentation stored_representation(core::Representation representation,
                                                 bool visible) {
  core::StoredRepresentation stored;
  // The program must be taken out before `representation` is moved below, since afterwards its
  // visual style could no longer be relied on.
  if (representation.visual_style) {
    stored.visual_program =
        std::make_shared<const core::visual::VisualProgram>(representation.visual_style->program());
  }
  stored.representation = std::move(representation);
  stored.visible = visible;
  return stored;
}

// Adds to `store` one representation at a time, so an error leaves those before it in place; the
// caller is expected to give up the store then. Handles are returned for every representation,
// visuals only for those that have one.
PlacementResult<PlacedRepresentations> resolve_representations(
    core::Scene& store, const SceneSpec& spec,
    const std::map<StructureId, core::StructureHandle>& structures,
    const visual::native::Bindings& bindings,
    std::map<std::string, core::SelectionHandle>& selections) {
  PlacedRepresentations placed;
  for (const auto& [id, representation] : spec.representations) {
    const RepresentationCommonSpec& common = representation.common;
    // The structure is optional in the document but required here, because the stored selection
    // belongs to exactly one placed structure.
    if (!common.structure)
      return err(Error::invalid_spec("representation has no structure target"));
    const auto structure = structures.find(*common.structure);
    if (structure == structures.end()) {
      return err(Error::invalid_spec("representation structure is not bound"));
    }
    auto selection =
        target_selection(store, *common.structure, structure->second, common.target, selections);
    if (!selection) return err(std::move(selection).error());
    auto prepared = RepresentationSpec::prepare_appearance(representation, bindings);
    if (!prepared) return err(std::move(prepared).error());

    const K kind = representation_kind(representation.form);
    core::RepresentationConfig config = default_configuration(kind);
    // This replaces the whole configuration, so it comes before the colour scheme, opacity, form
    // and target are written. The style is read while prepared->visual is still intact; it is
    // moved away at the end of the loop body.
    if (prepared->visual) {
      config = core::RepresentationConfig::visual(std::move(config), prepared->visual->style);
    }
    config.color_scheme = prepared->color_scheme;
    config.opacity = prepared->opacity;
    apply_form(representation.form, config);
    config.target = core::RepresentationTarget{0, selection->raw.index, selection->raw.generation};
    // Checked before the representation is added, so a program that does not suit its kind never
    // reaches the store.
    if (config.visual_style) {
      if (auto r = check_outputs(kind, config.visual_style->program()); !r) {
        return err(std::move(r).error());
      }
    }
    const core::RepresentationHandle handle = store.add_representation(
        stored_representation(core::Representation::from(std::move(config)), true));
    // Hiding needs the handle, which exists only once the representation has been added, so each
    // one is added as visible first.
    if (!common.visible) store.hide(handle);
    placed.handles.emplace(id, handle);
    if (prepared->visual) placed.visuals.emplace(id, std::move(*prepared->visual));
  }
  return placed;
}

}  // namespace vexora::api
