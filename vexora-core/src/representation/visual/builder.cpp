/*
 * Assembles a visual program as a flat list of instructions, where each instruction's index is the
 * register holding its result. Typed methods such as add or clamp check their operands, append an
 * instruction through op or leaf, and hand back a handle made of the builder's owner id and that
 * index. Later calls take those handles as operands, so an expression has to be built from its
 * inputs upwards. assign_output finally ties a register to an output. Failures come back as error
 * results, and the caller has to check each one before using the handle.
 */
#include "vexora/core/representation/visual/builder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vexora::core::visual {

using trevanix::core::err;
using types::VisualStage;

namespace {
// Bit pattern of the largest finite float; with the sign cleared, infinity is 0x7F800000 and every
// NaN is higher still.
constexpr std::uint32_t kMaxFiniteBits = 0x7F7FFFFFu;
}

// Clears the sign bit and compares as integers, so -1.0f (0xBF800000) becomes 0x3F800000 and
// passes. Working on the bits keeps the answer independent of floating-point comparison modes.
bool is_finite_bits(float value) {
  return (std::bit_cast<std::uint32_t>(value) & 0x7FFFFFFFu) <= kMaxFiniteBits;
}

// The atomic counter gives each builder constructed here its own id, even across threads. Handles
// carry this id, which is how check_handles tells another builder's expressions apart.
VisualProgramBuilder::VisualProgramBuilder()
    : owner_(types::NEXT_PROGRAM_OWNER.fetch_add(1, std::memory_order_seq_cst)) {}

VisualResult<void> VisualProgramBuilder::check_handles(
    std::initializer_list<Operand> operands) const {
  // The first operand answers to the builder, the rest to the first.
  std::uint64_t expected = owner_;
  bool first = true;
  for (const Operand& o : operands) {
    // The index test also keeps the program in order: an operand must name an instruction already
    // appended, so no instruction can refer to itself or to a later one.
    if (o.owner != expected || o.register_index >= instructions_.size()) {
      return err(VisualError(VisualError::Tag::ForeignExpression));
    }
    if (first) {
      expected = o.owner;
      first = false;
    }
  }
  return {};
}

VisualResult<void> VisualProgramBuilder::check_limit() const {
  // Runs before every append. Register numbers are returned as one byte, so kMaxInstructions must
  // not exceed 256, or indices would wrap.
  if (instructions_.size() >= kMaxInstructions) {
    return err(VisualError(VisualError::Tag::InstructionLimit));
  }
  return {};
}

// Appends an instruction that reads other registers. Operands are checked before the limit, so a
// foreign handle is reported as such even when the program is full, and a failed call appends
// nothing.
VisualResult<std::uint8_t> VisualProgramBuilder::op(Opcode opcode, ValueKind kind,
                                                    std::initializer_list<Operand> operands) {
  if (auto checked = check_handles(operands); !checked) return err(checked.error());
  if (auto limit = check_limit(); !limit) return err(limit.error());
  Instruction instruction;
  instruction.opcode = static_cast<std::uint32_t>(opcode);
  instruction.kind = static_cast<std::uint8_t>(kind);
  std::uint8_t stage = 0;
  // Operands fill a, b and c in the order given. There are three slots, so a longer list would
  // write past the array.
  std::array<std::uint8_t*, 3> slots = {&instruction.a, &instruction.b, &instruction.c};
  std::size_t n = 0;
  for (const Operand& o : operands) {
    *slots[n++] = o.register_index;
    // The result takes the numerically highest stage among its operands, so the order of the
    // VisualStage values matters: reordering them would change where derived values are placed.
    stage = std::max(stage, instructions_[o.register_index].stage);
  }
  instruction.stage = stage;
  instructions_.push_back(instruction);
  return static_cast<std::uint8_t>(instructions_.size() - 1);
}

VisualResult<std::uint8_t> VisualProgramBuilder::ternary(ValueKind kind, Opcode opcode, Operand a,
                                                         Operand b, Operand c) {
  return op(opcode, kind, {a, b, c});
}

// Appends an instruction without operands. There is no stage to derive from inputs, so the caller
// names it, and the payload travels in data.
VisualResult<std::uint8_t> VisualProgramBuilder::leaf(Opcode opcode, ValueKind kind,
                                                      VisualStage stage,
                                                      const std::array<float, 4>& data) {
  if (auto limit = check_limit(); !limit) return err(limit.error());
  Instruction instruction;
  instruction.opcode = static_cast<std::uint32_t>(opcode);
  instruction.kind = static_cast<std::uint8_t>(kind);
  instruction.stage = static_cast<std::uint8_t>(stage);
  instruction.data = data;
  instructions_.push_back(instruction);
  return static_cast<std::uint8_t>(instructions_.size() - 1);
}

VisualResult<std::uint8_t> VisualProgramBuilder::constant(ValueKind kind,
                                                          const std::array<float, 4>& data,
                                                          std::size_t finite_words) {
  // Only the leading words that carry meaning are checked; the remaining ones are zero padding
  // supplied by the callers.
  for (std::size_t i = 0; i < finite_words; ++i) {
    if (!is_finite_bits(data[i])) return err(VisualError(VisualError::Tag::NonFinite));
  }
  return leaf(Opcode::Constant, kind, VisualStage::Uniform, data);
}

VisualResult<std::uint8_t> VisualProgramBuilder::input(InputSlot slot, VisualStage stage,
                                                       ValueKind kind) {
  // The slot number is stored as a float in the first data word, which is exact for small
  // integers.
  return leaf(Opcode::Input, kind, stage, {static_cast<float>(slot), 0.0f, 0.0f, 0.0f});
}

namespace {
// Turns a raw register index into a typed handle, or passes the error on. K is taken on faith: it
// must match the ValueKind given to the wrapped call, as the compiler does not compare the two.
template <ValueKind K>
VisualResult<types::Handle<K>> wrap(std::uint64_t owner, VisualResult<std::uint8_t> r) {
  if (!r) return err(r.error());
  return types::Handle<K>{owner, r.value()};
}
}  // namespace

#define VX_WRAP(K, expr) wrap<ValueKind::K>(owner_, (expr))

VisualResult<types::ScalarExpr> VisualProgramBuilder::scalar(float value) {
  return VX_WRAP(Scalar, constant(ValueKind::Scalar, {value, 0.0f, 0.0f, 0.0f}, 1));
}
VisualResult<types::ColorExpr> VisualProgramBuilder::color(float r, float g, float b, float a) {
  return VX_WRAP(Color, constant(ValueKind::Color, {r, g, b, a}, 4));
}
VisualResult<types::VectorExpr> VisualProgramBuilder::vector_constant(float x, float y, float z) {
  return VX_WRAP(Vector, constant(ValueKind::Vector, {x, y, z, 0.0f}, 3));
}
VisualResult<types::BoolExpr> VisualProgramBuilder::bool_constant(bool value) {
  // True is stored as 1 and false as 0. Both are finite by construction, so no word needs
  // checking.
  return VX_WRAP(Bool, constant(ValueKind::Bool, {value ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f}, 0));
}

VisualResult<types::ScalarExpr> VisualProgramBuilder::base_opacity() {
  return VX_WRAP(Scalar, input(InputSlot::BaseOpacity, VisualStage::Entity, ValueKind::Scalar));
}
VisualResult<types::ScalarExpr> VisualProgramBuilder::time() {
  return VX_WRAP(Scalar, input(InputSlot::Time, VisualStage::Uniform, ValueKind::Scalar));
}
VisualResult<types::VectorExpr> VisualProgramBuilder::local_position() {
  return VX_WRAP(Vector,
                 input(InputSlot::LocalPosition, VisualStage::Fragment, ValueKind::Vector));
}
VisualResult<types::VectorExpr> VisualProgramBuilder::world_position() {
  return VX_WRAP(Vector,
                 input(InputSlot::WorldPosition, VisualStage::Fragment, ValueKind::Vector));
}
VisualResult<types::VectorExpr> VisualProgramBuilder::normal() {
  return VX_WRAP(Vector, input(InputSlot::Normal, VisualStage::Fragment, ValueKind::Vector));
}
VisualResult<types::VectorExpr> VisualProgramBuilder::view_direction() {
  return VX_WRAP(Vector,
                 input(InputSlot::ViewDirection, VisualStage::Fragment, ValueKind::Vector));
}
VisualResult<types::ScalarExpr> VisualProgramBuilder::camera_distance() {
  return VX_WRAP(Scalar,
                 input(InputSlot::CameraDistance, VisualStage::Fragment, ValueKind::Scalar));
}
VisualResult<types::ScalarExpr> VisualProgramBuilder::entity_index() {
  return VX_WRAP(Scalar, input(InputSlot::EntityIndex, VisualStage::Entity, ValueKind::Scalar));
}
VisualResult<types::ScalarExpr> VisualProgramBuilder::base_roughness() {
  return VX_WRAP(Scalar,
                 input(InputSlot::BaseRoughness, VisualStage::Uniform, ValueKind::Scalar));
}
VisualResult<types::ScalarExpr> VisualProgramBuilder::base_specular() {
  return VX_WRAP(Scalar, input(InputSlot::BaseSpecular, VisualStage::Uniform, ValueKind::Scalar));
}
VisualResult<types::ScalarExpr> VisualProgramBuilder::base_material_strength() {
  return VX_WRAP(Scalar, input(InputSlot::BaseMaterialStrength, VisualStage::Uniform,
                               ValueKind::Scalar));
}

VisualResult<types::ScalarExpr> VisualProgramBuilder::property(AtomPropertyHandle handle) {
  // Slot first, limit after: one handle always maps to one slot.
  AtomPropertyAttributeRef wanted{handle.raw.index, handle.raw.generation};
  // The list size stands for "not found", since no existing slot can have that index.
  std::size_t slot = attributes_.size();
  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    const auto* existing = std::get_if<AtomPropertyAttributeRef>(&attributes_[i]);
    if (existing != nullptr && *existing == wanted) {
      slot = i;
      break;
    }
  }
  if (slot == attributes_.size()) {
    // Slots are shared with attribute, so both kinds of reference count towards this one limit. A
    // handle that already has a slot still works when the table is full.
    if (attributes_.size() >= kMaxAtomProperties) {
      return err(VisualError(VisualError::Tag::AtomPropertyLimit));
    }
    attributes_.emplace_back(wanted);
    atom_properties_.push_back(handle);
  }
  // Only the slot is reused: asking twice for the first handle gives slot 0 both times but appends
  // two Property instructions.
  return VX_WRAP(Scalar, leaf(Opcode::Property, ValueKind::Scalar, VisualStage::Entity,
                              {static_cast<float>(slot), 0.0f, 0.0f, 0.0f}));
}

VisualResult<void> VisualProgramBuilder::set_maximum_displacement(float length) {
  // Zero is accepted, while NaN, infinities and negative lengths are refused and leave the earlier
  // value in place.
  if (!std::isfinite(length) || length < 0.0f) return err(VisualError(VisualError::Tag::BadRange));
  maximum_displacement_ = length;
  return {};
}

// Works like property, but the key includes value_kind, so one handle read as two kinds takes two
// slots. The handle is not added to atom_properties_.
VisualResult<types::ScalarExpr> VisualProgramBuilder::attribute(AttributeHandle handle,
                                                                std::uint32_t value_kind) {
  ColumnAttributeRef wanted{handle.raw.index, handle.raw.generation, value_kind};
  std::size_t slot = attributes_.size();
  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    // get_if yields null for an entry of the other reference type, so an atom property with the
    // same index and generation never matches.
    const auto* existing = std::get_if<ColumnAttributeRef>(&attributes_[i]);
    if (existing != nullptr && *existing == wanted) {
      slot = i;
      break;
    }
  }
  if (slot == attributes_.size()) {
    if (attributes_.size() >= kMaxAtomProperties) {
      return err(VisualError(VisualError::Tag::AtomPropertyLimit));
    }
    attributes_.emplace_back(wanted);
  }
  return VX_WRAP(Scalar, leaf(Opcode::Property, ValueKind::Scalar, VisualStage::Entity,
                              {static_cast<float>(slot), 0.0f, 0.0f, 0.0f}));
}

// Each call opens a new parameter slot, even for an equal value; unlike property there is no
// search for an earlier one.
VisualResult<std::uint8_t> VisualProgramBuilder::declare_parameter(ValueKind kind,
                                                                   const ParameterValue4& value) {
  // A color uses four components, a vector three and anything else one; only these must be finite,
  // though all four are stored.
  std::size_t used = kind == ValueKind::Color ? 4 : kind == ValueKind::Vector ? 3 : 1;
  for (std::size_t i = 0; i < used; ++i) {
    if (!is_finite_bits(value[i])) return err(VisualError(VisualError::Tag::NonFinite));
  }
  if (parameter_kinds_.size() >= kMaxParameters) {
    return err(VisualError(VisualError::Tag::ParameterLimit));
  }
  // The size is read before the push, so the first parameter gets slot 0. Kinds and values are
  // pushed together to keep both lists aligned on the slot.
  auto slot = static_cast<float>(parameter_kinds_.size());
  parameter_kinds_.push_back(kind);
  parameter_values_.push_back(value);
  return leaf(Opcode::Parameter, kind, VisualStage::Uniform, {slot, 0.0f, 0.0f, 0.0f});
}

VisualResult<types::ScalarExpr> VisualProgramBuilder::add(types::ScalarExpr a,
                                                          types::ScalarExpr b) {
  return VX_WRAP(Scalar, op(Opcode::Add, ValueKind::Scalar, {operand(a), operand(b)}));
}
VisualResult<types::ScalarExpr> VisualProgramBuilder::multiply(types::ScalarExpr a,
                                                               types::ScalarExpr b) {
  return VX_WRAP(Scalar, op(Opcode::Multiply, ValueKind::Scalar, {operand(a), operand(b)}));
}
VisualResult<types::VectorExpr> VisualProgramBuilder::add_vector(types::VectorExpr a,
                                                                 types::VectorExpr b) {
  return VX_WRAP(Vector, op(Opcode::Add, ValueKind::Vector, {operand(a), operand(b)}));
}
VisualResult<types::VectorExpr> VisualProgramBuilder::scale_vector(types::VectorExpr v,
                                                                   types::ScalarExpr s) {
  // Multiply is shared with the scalar product; here slot a holds a vector and slot b a scalar, so
  // the operand order must stay as it is.
  return VX_WRAP(Vector, op(Opcode::Multiply, ValueKind::Vector, {operand(v), operand(s)}));
}
VisualResult<types::ScalarExpr> VisualProgramBuilder::dot(types::VectorExpr a,
                                                          types::VectorExpr b) {
  return VX_WRAP(Scalar, op(Opcode::Dot, ValueKind::Scalar, {operand(a), operand(b)}));
}
VisualResult<types::BoolExpr> VisualProgramBuilder::less(types::ScalarExpr a,
                                                         types::ScalarExpr b) {
  // Order matters: the test is a < b, and ramp swaps the arguments to ask whether a value lies
  // above its lowest stop.
  return VX_WRAP(Bool, op(Opcode::Less, ValueKind::Bool, {operand(a), operand(b)}));
}
VisualResult<types::BoolExpr> VisualProgramBuilder::and_(types::BoolExpr a, types::BoolExpr b) {
  return VX_WRAP(Bool, op(Opcode::And, ValueKind::Bool, {operand(a), operand(b)}));
}
VisualResult<types::BoolExpr> VisualProgramBuilder::or_(types::BoolExpr a, types::BoolExpr b) {
  return VX_WRAP(Bool, op(Opcode::Or, ValueKind::Bool, {operand(a), operand(b)}));
}
VisualResult<types::BoolExpr> VisualProgramBuilder::not_(types::BoolExpr a) {
  return VX_WRAP(Bool, op(Opcode::Not, ValueKind::Bool, {operand(a)}));
}
VisualResult<types::VectorExpr> VisualProgramBuilder::normalize(types::VectorExpr a) {
  return VX_WRAP(Vector, op(Opcode::Normalize, ValueKind::Vector, {operand(a)}));
}
VisualResult<types::BoolExpr> VisualProgramBuilder::state_test(std::uint32_t mask) {
  // The mask's bits are kept unchanged inside a float word. A numeric conversion would round masks
  // that need more than 24 significant bits. The word may look like a NaN, so it goes straight to
  // leaf, past the finite check in constant.
  return VX_WRAP(Bool, leaf(Opcode::StateTest, ValueKind::Bool, VisualStage::Entity,
                            {std::bit_cast<float>(mask), 0.0f, 0.0f, 0.0f}));
}
VisualResult<types::ScalarExpr> VisualProgramBuilder::clamp(types::ScalarExpr value,
                                                            types::ScalarExpr low,
                                                            types::ScalarExpr high) {
  // The value comes first here, whereas ramp passes it last to SmoothStep.
  return VX_WRAP(Scalar, ternary(ValueKind::Scalar, Opcode::Clamp, operand(value), operand(low),
                                 operand(high)));
}
VisualResult<types::ColorExpr> VisualProgramBuilder::mix_color(types::ColorExpr from,
                                                               types::ColorExpr to,
                                                               types::ScalarExpr factor) {
  return VX_WRAP(Color, ternary(ValueKind::Color, Opcode::Mix, operand(from), operand(to),
                                operand(factor)));
}
VisualResult<types::ColorExpr> VisualProgramBuilder::select_color(types::BoolExpr condition,
                                                                  types::ColorExpr yes,
                                                                  types::ColorExpr no) {
  // The condition sits in slot a, followed by the color for true and then the one for false.
  return VX_WRAP(Color, ternary(ValueKind::Color, Opcode::Select, operand(condition),
                                operand(yes), operand(no)));
}

#undef VX_WRAP

// Binds a register to an output, once per output. A second attempt fails with the output named in
// the error and leaves the first binding intact.
VisualResult<void> VisualProgramBuilder::assign_output(VisualOutput output, std::uint64_t owner,
                                                       std::uint8_t register_index) {
  if (auto checked = check_handles({Operand{owner, register_index}}); !checked) {
    return err(checked.error());
  }
  if ((output_mask_ & output_bit(output)) != 0) {
    return err(VisualError(VisualError::Tag::OutputAssigned, output));
  }
  output_mask_ = static_cast<std::uint16_t>(output_mask_ | output_bit(output));
  // The output's enum value is the array index; its bit in output_mask_ tells whether the entry
  // has been set.
  output_registers_[static_cast<std::size_t>(output)] = register_index;
  return {};
}

}  // namespace vexora::core::visual
