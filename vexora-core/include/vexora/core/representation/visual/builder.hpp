// VisualProgramBuilder: appends typed instructions while checking ownership of
// operands, the instruction, property and parameter limits and finiteness,
// then `finish` validates the outputs, drops dead code and freezes the
// program. After any failure the builder must be discarded: a failing
// operation may already have appended entries.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/core/representation/visual/program.hpp"
#include "vexora/core/representation/visual/types.hpp"
#include "vexora/core/storage/handle.hpp"

namespace vexora::core::visual {

template <class T>
using VisualResult = trevanix::core::Result<T, VisualError>;

class VisualProgramBuilder {
 public:
  // Takes a fresh owner id.
  VisualProgramBuilder();

  std::uint64_t owner() const { return owner_; }
  std::size_t instruction_count() const { return instructions_.size(); }

  VisualResult<types::ScalarExpr> scalar(float value);
  VisualResult<types::ColorExpr> color(float r, float g, float b, float a);
  VisualResult<types::VectorExpr> vector_constant(float x, float y, float z);
  VisualResult<types::BoolExpr> bool_constant(bool value);

  VisualResult<types::ScalarExpr> base_opacity();
  VisualResult<types::ScalarExpr> time();
  VisualResult<types::VectorExpr> local_position();
  VisualResult<types::VectorExpr> world_position();
  VisualResult<types::VectorExpr> normal();
  VisualResult<types::VectorExpr> view_direction();
  VisualResult<types::ScalarExpr> camera_distance();
  VisualResult<types::ScalarExpr> entity_index();
  VisualResult<types::ScalarExpr> base_roughness();
  VisualResult<types::ScalarExpr> base_specular();
  VisualResult<types::ScalarExpr> base_material_strength();

  VisualResult<types::ScalarExpr> property(AtomPropertyHandle handle);
  // A stored attribute column read as a scalar; `value_kind` is the stored
  // kind the program expects (0 f32, 1 u32, 2 three f32, 3 RGBA8). Shares
  // the four reference slots with `property`.
  VisualResult<types::ScalarExpr> attribute(AttributeHandle handle, std::uint32_t value_kind);
  // The handle's type is the declared kind's; callers pick the matching one.
  VisualResult<std::uint8_t> declare_parameter(ValueKind kind, const ParameterValue4& value);

  VisualResult<types::ScalarExpr> add(types::ScalarExpr a, types::ScalarExpr b);
  VisualResult<types::ScalarExpr> multiply(types::ScalarExpr a, types::ScalarExpr b);
  VisualResult<types::VectorExpr> add_vector(types::VectorExpr a, types::VectorExpr b);
  VisualResult<types::VectorExpr> scale_vector(types::VectorExpr v, types::ScalarExpr s);
  VisualResult<types::ScalarExpr> dot(types::VectorExpr a, types::VectorExpr b);
  VisualResult<types::BoolExpr> less(types::ScalarExpr a, types::ScalarExpr b);
  VisualResult<types::BoolExpr> and_(types::BoolExpr a, types::BoolExpr b);
  VisualResult<types::BoolExpr> or_(types::BoolExpr a, types::BoolExpr b);
  VisualResult<types::BoolExpr> not_(types::BoolExpr a);
  VisualResult<types::VectorExpr> normalize(types::VectorExpr a);
  VisualResult<types::BoolExpr> state_test(std::uint32_t mask);
  VisualResult<types::ScalarExpr> clamp(types::ScalarExpr value, types::ScalarExpr low,
                                        types::ScalarExpr high);
  VisualResult<types::ColorExpr> mix_color(types::ColorExpr from, types::ColorExpr to,
                                           types::ScalarExpr factor);
  VisualResult<types::ColorExpr> select_color(types::BoolExpr condition, types::ColorExpr yes,
                                              types::ColorExpr no);

  // A three-stop smooth ramp over 8-bit colours taken as channel / 255 (no
  // transfer curve). `missing` is drawn where the value is NaN; infinities
  // keep the end colours. Fifteen instructions; the stops' order is the
  // caller's to check.
  using Rgba8 = std::array<std::uint8_t, 4>;
  VisualResult<types::ColorExpr> ramp(types::ScalarExpr value, const std::array<float, 3>& stops,
                                      const std::array<Rgba8, 3>& colors, const Rgba8& missing);

  template <ValueKind K>
  VisualResult<void> set_output(VisualOutput output, types::Handle<K> value) {
    return assign_output(output, value.owner, value.register_index);
  }

  // The length a position offset is bounded to; finite and not negative,
  // else BadRange and nothing changes.
  VisualResult<void> set_maximum_displacement(float length);

  // Consumes the builder.
  VisualResult<VisualProgram> finish() &&;

  // The parameter handle of a declared slot's instruction; for callers that
  // declared it with `declare_parameter`.
  template <ValueKind K>
  types::Handle<K> handle_at(std::uint8_t register_index) const {
    return types::Handle<K>{owner_, register_index};
  }

 private:
  struct Operand {
    std::uint64_t owner;
    std::uint8_t register_index;
  };
  template <ValueKind K>
  static Operand operand(types::Handle<K> h) {
    return Operand{h.owner, h.register_index};
  }

  VisualResult<void> check_handles(std::initializer_list<Operand> operands) const;
  VisualResult<void> check_limit() const;
  // Appends with the operands' largest stage; handle and limit checks first.
  VisualResult<std::uint8_t> op(Opcode opcode, ValueKind kind,
                                std::initializer_list<Operand> operands);
  VisualResult<std::uint8_t> ternary(ValueKind kind, Opcode opcode, Operand a, Operand b,
                                     Operand c);
  VisualResult<std::uint8_t> leaf(Opcode opcode, ValueKind kind, types::VisualStage stage,
                                  const std::array<float, 4>& data);
  VisualResult<std::uint8_t> constant(ValueKind kind, const std::array<float, 4>& data,
                                      std::size_t finite_words);
  VisualResult<std::uint8_t> input(InputSlot slot, types::VisualStage stage, ValueKind kind);
  VisualResult<void> assign_output(VisualOutput output, std::uint64_t owner,
                                   std::uint8_t register_index);

  std::vector<Instruction> instructions_;
  std::vector<VisualAttributeRef> attributes_;
  std::vector<AtomPropertyHandle> atom_properties_;
  std::vector<ValueKind> parameter_kinds_;
  std::vector<ParameterValue4> parameter_values_;
  std::uint64_t owner_;
  float maximum_displacement_ = 0.0f;
  std::uint16_t output_mask_ = 0;
  std::array<std::uint8_t, kOutputCount> output_registers_{};
};

// Whether a float is neither NaN nor infinite, by its magnitude bits.
bool is_finite_bits(float value);

}  // namespace vexora::core::visual
