/*
 * Checks how visual programs are built, finished and then given parameter values, by driving a
 * builder and inspecting the finished program's instructions, registers and tables. A builder
 * hands out expression handles that pair its owner id with a register index; further calls combine
 * these handles, `set_output` ties one to an output, and `finish` consumes the builder and yields
 * the immutable side of the tests. Finishing drops unused instructions and renumbers the rest, so
 * a register index read from a handle matches the program only when nothing before it was dropped.
 * The expectations use raw opcode, kind, stage and output numbers, which makes these tests
 * sensitive to any renumbering of those enums.
 */
#include "vexora/core/representation/visual/builder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace vexora::core::visual {
namespace {

using types::VisualStage;

// Unwraps a result inside a larger expression. It uses EXPECT because gtest's fatal ASSERT macros
// work only in functions returning void, so a failure here is recorded but does not stop the test.
template <class T>
T ok(VisualResult<T> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return std::move(r).value();
}

// `finish` is called on an rvalue, so callers give up their builder with std::move and must not
// use it afterwards.
VisualProgram finished(VisualProgramBuilder&& b) {
  auto r = std::move(b).finish();
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return std::move(r).value();
}

// A property is identified by index and generation together: (7, 1) and (7, 2) are different
// properties.
AtomPropertyHandle prop(std::uint32_t index, std::uint32_t generation = 0) {
  return AtomPropertyHandle{RawHandle{index, generation}};
}

// Pins the 32-byte layout as seen on a little-endian machine: four control words (opcode, kind,
// packed operands, stage), then four floats. The operands share one word as a | b << 8 | c << 16,
// so 3, 4, 5 become the bytes 3, 4, 5, 0.
TEST(VisualTypes, GpuRecordIsByteExact) {
  Instruction i;
  i.opcode = 21;
  i.kind = 1;
  i.stage = 2;
  i.a = 3;
  i.b = 4;
  i.c = 5;
  // -0.0f differs from 0.0f only in its top bit, so it shows that the sign of zero survives the
  // conversion. 1.0f is 0x3f800000, stored as 0, 0, 0x80, 0x3f.
  i.data = {1.0f, -0.0f, 0.5f, 2.0f};
  VisualInstructionGpu gpu = VisualInstructionGpu::from(i);
  std::array<unsigned char, 32> bytes{};
  std::memcpy(bytes.data(), &gpu, sizeof gpu);
  const std::array<unsigned char, 32> expected = {
      21, 0, 0, 0, 1, 0, 0, 0, 3, 4, 5, 0, 2, 0, 0, 0,         // control
      0, 0, 0x80, 0x3f, 0, 0, 0, 0x80, 0, 0, 0, 0x3f, 0, 0, 0, 0x40};  // data bits
  EXPECT_EQ(bytes, expected);
}

TEST(VisualTypes, OperandCountsCoverAllOpcodes) {
  // The position in the table is the opcode. Opcode 21, a select, has three operands, while 24, a
  // state test, has none because its mask travels in the data words.
  const std::array<std::uint32_t, 25> counts = {0, 0, 0, 0, 2, 2, 2, 2, 1, 2, 2, 3, 2,
                                                3, 1, 3, 2, 2, 2, 2, 1, 3, 2, 1, 0};
  for (std::uint32_t code = 0; code < counts.size(); ++code) {
    EXPECT_EQ(operand_count(code), counts[code]) << code;
  }
  // 25 is the first number past the known opcodes; it must report no operands rather than index
  // beyond the table.
  EXPECT_EQ(operand_count(25), 0u);
}

// The texts are compared whole, so changing a message means changing it here too. Tags concerning
// one output carry it as a second argument, and its name is spliced into the text.
TEST(VisualTypes, ErrorTexts) {
  using Tag = VisualError::Tag;
  const std::vector<std::pair<VisualError, std::string>> cases = {
      {VisualError(Tag::ForeignExpression), "expression belongs to another visual-program builder"},
      {VisualError(Tag::InstructionLimit), "visual program exceeds its 64-instruction limit"},
      {VisualError(Tag::AtomPropertyLimit),
       "visual program references more than four atom properties"},
      {VisualError(Tag::ParameterLimit), "visual program declares more than sixteen parameters"},
      {VisualError(Tag::NonFinite), "visual constants and parameter values must be finite"},
      {VisualError(Tag::BadRange), "visual range must be finite and strictly increasing"},
      {VisualError(Tag::NoOutput), "visual program must write at least one output"},
      {VisualError(Tag::OutputAssigned, VisualOutput::BaseColor),
       "visual output BaseColor is already assigned"},
      {VisualError(Tag::UnsupportedOutput, VisualOutput::PositionOffset),
       "visual output PositionOffset is unsupported by this drawable"},
      {VisualError(Tag::ParameterMismatch), "visual parameter does not belong to this program"},
      {VisualError(Tag::PagedColumns),
       "paged visual columns must be bound exactly once with matching keys"},
      {VisualError(Tag::FragmentGeometry, VisualOutput::RadiusScale),
       "visual output RadiusScale depends on fragment-only inputs"},
      {VisualError(Tag::MalformedStream), "visual program instruction stream is malformed"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
  // Listed in numeric order, since the loop casts the position to the enum. The same number serves
  // as the bit in an output mask and the index into `output_registers`.
  const std::array<std::string_view, 11> names = {
      "BaseColor", "Opacity",    "Emission",          "Roughness",   "Specular",
      "MaterialStrength", "Visibility", "SilhouetteSoftness", "RadiusScale", "WidthScale",
      "PositionOffset"};
  for (std::size_t s = 0; s < names.size(); ++s) {
    EXPECT_EQ(debug_name(static_cast<VisualOutput>(s)), names[s]);
  }
  EXPECT_EQ(types::debug_name(VisualStage::Fragment), "Fragment");
}

TEST(VisualBuilder, InputEmittersFollowTheInputTable) {
  VisualProgramBuilder b;
  struct Row {
    std::uint8_t reg;
    float slot;
    VisualStage stage;
    ValueKind kind;
  };
  // Braced initialisers are evaluated from left to right, so the emitters run in row order and
  // take registers 0 to 10. The expected slot is the number each input instruction carries in
  // data[0].
  const std::vector<Row> rows = {
      {ok(b.base_opacity()).register_index, 1, VisualStage::Entity, ValueKind::Scalar},
      {ok(b.time()).register_index, 2, VisualStage::Uniform, ValueKind::Scalar},
      {ok(b.local_position()).register_index, 3, VisualStage::Fragment, ValueKind::Vector},
      {ok(b.world_position()).register_index, 4, VisualStage::Fragment, ValueKind::Vector},
      {ok(b.normal()).register_index, 5, VisualStage::Fragment, ValueKind::Vector},
      {ok(b.view_direction()).register_index, 6, VisualStage::Fragment, ValueKind::Vector},
      {ok(b.camera_distance()).register_index, 7, VisualStage::Fragment, ValueKind::Scalar},
      {ok(b.entity_index()).register_index, 8, VisualStage::Entity, ValueKind::Scalar},
      {ok(b.base_roughness()).register_index, 9, VisualStage::Uniform, ValueKind::Scalar},
      {ok(b.base_specular()).register_index, 10, VisualStage::Uniform, ValueKind::Scalar},
      {ok(b.base_material_strength()).register_index, 11, VisualStage::Uniform,
       ValueKind::Scalar},
  };
  // One output sums them all, so every input survives `finish` in place.
  std::vector<types::ScalarExpr> scalars;
  // Opacity takes a scalar, so a vector input is folded into one by a dot product with itself. The
  // fold reads the vector, which is enough to keep its instruction alive.
  for (const Row& r : rows) {
    if (r.kind == ValueKind::Vector) {
      types::VectorExpr v{b.owner(), r.reg};
      scalars.push_back(ok(b.dot(v, v)));
    } else {
      scalars.push_back(types::ScalarExpr{b.owner(), r.reg});
    }
  }
  types::ScalarExpr sum = scalars[0];
  for (std::size_t i = 1; i < scalars.size(); ++i) sum = ok(b.add(sum, scalars[i]));
  ASSERT_TRUE(b.set_output(VisualOutput::Opacity, sum).ok());
  VisualProgram p = finished(std::move(b));
  // The inputs were the first instructions emitted and none is dead, so the registers recorded
  // before finishing still index the finished program directly.
  for (const Row& r : rows) {
    const Instruction& i = p.instructions()[r.reg];
    EXPECT_EQ(i.opcode, 1u);
    EXPECT_EQ(i.data[0], r.slot);
    EXPECT_EQ(i.stage, static_cast<std::uint8_t>(r.stage)) << r.slot;
    EXPECT_EQ(i.kind, static_cast<std::uint8_t>(r.kind)) << r.slot;
  }
  // The sum reads fragment inputs, so it is a fragment instruction.
  EXPECT_EQ(p.instructions().back().stage, static_cast<std::uint8_t>(VisualStage::Fragment));
}

// Stages are ordered Uniform 0, Entity 1, Fragment 2, and an instruction takes the highest among
// its operands. Here uniform + entity gives 1, and uniform * time stays at 0.
TEST(VisualBuilder, StageIsTheLargestOperandStage) {
  VisualProgramBuilder b;
  auto uniform = ok(b.scalar(2.0f));
  auto entity = ok(b.property(prop(0)));
  auto sum = ok(b.add(uniform, entity));
  auto sum_uniform = ok(b.multiply(uniform, ok(b.time())));
  // The mask uses both the top and the lowest bit. Converting it to float by value would lose the
  // low bit, as a float has only 24 significant bits, so the check below reads data[0] back as raw
  // bits.
  auto state = ok(b.state_test(0x8000'0001u));
  ASSERT_TRUE(b.set_output(VisualOutput::Opacity, sum).ok());
  ASSERT_TRUE(b.set_output(VisualOutput::Roughness, sum_uniform).ok());
  ASSERT_TRUE(b.set_output(VisualOutput::Visibility, state).ok());
  VisualProgram p = finished(std::move(b));
  // Goes from output number to register to instruction: 1 is Opacity, 3 is Roughness and 6 is
  // Visibility.
  auto stage_of = [&](std::uint8_t slot) {
    return p.instructions()[p.output_registers()[slot]].stage;
  };
  EXPECT_EQ(stage_of(1), 1);
  EXPECT_EQ(stage_of(3), 0);
  const Instruction& test = p.instructions()[p.output_registers()[6]];
  EXPECT_EQ(std::bit_cast<std::uint32_t>(test.data[0]), 0x8000'0001u);
  EXPECT_EQ(test.stage, 1);
}

TEST(VisualBuilder, InstructionLimit) {
  VisualProgramBuilder b;
  // Equal constants are not merged; each call takes a new instruction, which is what lets this
  // loop fill 63 registers. The next call gets the last one, register 63.
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(b.scalar(1.0f).ok());
  auto last = b.scalar(1.0f);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last.value().register_index, 63);
  auto over = b.bool_constant(true);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "visual program exceeds its 64-instruction limit");
  // The refused 65th instruction must leave the count untouched.
  EXPECT_EQ(b.instruction_count(), 64u);
}

// Slots are handed out in order of first use: (7, 1) gets 0, (7, 2) gets 1, then properties 1 and
// 2 get 2 and 3. The limit counts distinct properties, not reads.
TEST(VisualBuilder, AtomPropertySlots) {
  VisualProgramBuilder b;
  auto p0 = ok(b.property(prop(7, 1)));
  auto again = ok(b.property(prop(7, 1)));
  auto other_generation = ok(b.property(prop(7, 2)));
  ok(b.property(prop(1)));
  ok(b.property(prop(2)));
  auto fifth = b.property(prop(3));
  ASSERT_FALSE(fifth.ok());
  EXPECT_EQ(fifth.error().text(), "visual program references more than four atom properties");
  auto reused = ok(b.property(prop(2)));  // a known property still has its slot
  ASSERT_TRUE(b.set_output(VisualOutput::Opacity, ok(b.add(p0, again))).ok());
  ASSERT_TRUE(b.set_output(VisualOutput::Roughness, ok(b.add(other_generation, reused))).ok());
  VisualProgram p = finished(std::move(b));
  // All four slots remain although the read of property 1 is dead code. Removing its entry would
  // shift later slots and break the slot numbers stored in instructions.
  ASSERT_EQ(p.attributes().size(), 4u);
  EXPECT_EQ(p.attributes()[0], VisualAttributeRef(AtomPropertyAttributeRef{7, 1}));
  EXPECT_EQ(p.attributes()[1], VisualAttributeRef(AtomPropertyAttributeRef{7, 2}));
  ASSERT_EQ(p.atom_properties().size(), 4u);
  EXPECT_EQ(p.atom_properties()[3], prop(2));
  // Collects the slots of the surviving property reads in program order. `p0` and `again` both
  // read slot 0, `other_generation` slot 1 and `reused` slot 3; slot 2 is absent because its only
  // read was dropped.
  std::vector<float> slots;
  for (const Instruction& i : p.instructions()) {
    if (i.opcode == 2) slots.push_back(i.data[0]);
  }
  EXPECT_EQ(slots, (std::vector<float>{0, 0, 1, 3}));
}

// Covers the parameter count and the finite check. A scalar is checked on one component, a vector
// on three and a colour on four, so a NaN in the last place is refused only for the colour.
TEST(VisualBuilder, ParameterLimitAndFiniteness) {
  VisualProgramBuilder b;
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(b.declare_parameter(ValueKind::Scalar, {1, 0, 0, 0}).ok());
  }
  auto seventeenth = b.declare_parameter(ValueKind::Scalar, {1, 0, 0, 0});
  ASSERT_FALSE(seventeenth.ok());
  EXPECT_EQ(seventeenth.error().text(), "visual program declares more than sixteen parameters");

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  VisualProgramBuilder c;
  // Only the components a kind uses are checked.
  EXPECT_TRUE(c.declare_parameter(ValueKind::Scalar, {1, nan, nan, nan}).ok());
  EXPECT_TRUE(c.declare_parameter(ValueKind::Vector, {1, 2, 3, nan}).ok());
  EXPECT_FALSE(c.declare_parameter(ValueKind::Vector, {1, 2, inf, 0}).ok());
  EXPECT_FALSE(c.declare_parameter(ValueKind::Color, {1, 2, 3, nan}).ok());
  const std::string finite = "visual constants and parameter values must be finite";
  EXPECT_EQ(c.scalar(nan).error().text(), finite);
  EXPECT_EQ(c.scalar(-inf).error().text(), finite);
  EXPECT_EQ(c.color(0, 0, 0, inf).error().text(), finite);
  EXPECT_EQ(c.vector_constant(0, nan, 0).error().text(), finite);
  // The largest float is still finite and must be accepted, so the check cannot be a mere
  // magnitude limit below it.
  EXPECT_TRUE(c.scalar(std::numeric_limits<float>::max()).ok());
  EXPECT_TRUE(c.bool_constant(false).ok());
}

TEST(VisualBuilder, OutputsAndHandles) {
  VisualProgramBuilder b;
  auto red = ok(b.color(1, 0, 0, 1));
  ASSERT_TRUE(b.set_output(VisualOutput::BaseColor, red).ok());
  auto twice = b.set_output(VisualOutput::BaseColor, red);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().text(), "visual output BaseColor is already assigned");

  VisualProgramBuilder other;
  // This handle holds register 0 of `other`. Register 0 also exists in `b`, so an index check
  // alone would accept it and silently read the wrong value; only the owner id tells them apart.
  auto foreign = ok(other.scalar(1.0f));
  ok(b.scalar(2.0f));  // register 1 exists here too
  auto local = ok(b.scalar(3.0f));
  const std::string text = "expression belongs to another visual-program builder";
  // Both operand positions are tried, since a check on just the first operand would miss the
  // second case.
  EXPECT_EQ(b.add(foreign, local).error().text(), text);
  EXPECT_EQ(b.add(local, foreign).error().text(), text);
  EXPECT_EQ(b.set_output(VisualOutput::Opacity, foreign).error().text(), text);
  // A register this builder has not produced yet.
  EXPECT_EQ(b.not_(types::BoolExpr{b.owner(), 9}).error().text(), text);
  // The count covers `red` and the two scalars: the refused calls added nothing.
  EXPECT_EQ(b.instruction_count(), 3u);
}

// Having instructions is not enough; without an assigned output `finish` fails.
TEST(VisualBuilder, NoOutput) {
  VisualProgramBuilder b;
  ok(b.scalar(1.0f));
  auto r = std::move(b).finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "visual program must write at least one output");
}

// RadiusScale, WidthScale and PositionOffset shape geometry, so they may not depend on values
// known only per fragment. Entity and uniform inputs are accepted.
TEST(VisualBuilder, GeometryOutputsRefuseFragmentInputs) {
  struct Case {
    const char* name;
    VisualOutput output;
    int source;  // 0 camera distance, 1 world position, 2 entity index, 3 property, 4 parameter
    bool fails;
  };
  const std::vector<Case> cases = {
      {"camera", VisualOutput::RadiusScale, 0, true},
      {"world", VisualOutput::WidthScale, 1, true},
      {"offset", VisualOutput::PositionOffset, 1, true},
      {"entity", VisualOutput::RadiusScale, 2, false},
      {"property", VisualOutput::RadiusScale, 3, false},
      {"parameter", VisualOutput::RadiusScale, 4, false},
  };
  for (const Case& c : cases) {
    VisualProgramBuilder b;
    types::ScalarExpr s{};
    switch (c.source) {
      case 0: s = ok(b.camera_distance()); break;
      case 1: {
        auto w = ok(b.world_position());
        s = ok(b.dot(w, w));
        break;
      }
      case 2: s = ok(b.entity_index()); break;
      case 3: s = ok(b.property(prop(0))); break;
      default:
        // `handle_at` turns the result of declaring a parameter into a typed expression, and the
        // template argument must name the kind that was declared.
        s = b.handle_at<ValueKind::Scalar>(
            ok(b.declare_parameter(ValueKind::Scalar, {1, 0, 0, 0})));
    }
    // The multiplication puts an instruction between the input and the output. A check that looked
    // just for a direct fragment input would miss it; the stage carried through arithmetic does
    // not.
    auto through_arithmetic = ok(b.multiply(s, ok(b.scalar(2.0f))));
    // PositionOffset takes a vector and the other outputs here take a scalar, hence the two calls.
    // Assignment succeeds even in the failing cases, because the stage rule is enforced in
    // `finish`.
    VisualResult<void> set =
        c.output == VisualOutput::PositionOffset
            ? b.set_output(c.output,
                           ok(b.scale_vector(ok(b.vector_constant(1, 0, 0)), through_arithmetic)))
            : b.set_output(c.output, through_arithmetic);
    ASSERT_TRUE(set.ok());
    auto r = std::move(b).finish();
    EXPECT_EQ(!r.ok(), c.fails) << c.name;
    if (!r.ok()) {
      // The error must name the offending output as well as the reason.
      EXPECT_EQ(r.error(), VisualError(VisualError::Tag::FragmentGeometry, c.output)) << c.name;
    }
  }
}

TEST(VisualBuilder, Compatibility) {
  VisualProgramBuilder b;
  ASSERT_TRUE(b.set_output(VisualOutput::PositionOffset, ok(b.vector_constant(0, 0, 1))).ok());
  ASSERT_TRUE(b.set_output(VisualOutput::Opacity, ok(b.scalar(1))).ok());
  VisualProgram p = finished(std::move(b));
  // The argument is a mask of supported outputs. The program writes bits 1 (Opacity) and 10
  // (PositionOffset); 0x07F covers bits 0 to 6 and so lacks bit 10, whereas 0x400 has bit 10 but
  // lacks bit 1. 0x7FF holds all eleven.
  auto refused = p.validate_compatibility(0x07F);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "visual output PositionOffset is unsupported by this drawable");
  EXPECT_EQ(p.validate_compatibility(0x400).error().output(), VisualOutput::Opacity);
  EXPECT_TRUE(p.validate_compatibility(0x7FF).ok());
}

// Liveness is followed back from the outputs. Of registers 0 to 6 only 1 (property), 3 (constant)
// and 4 (product) are reachable, and they become 0, 1 and 2.
TEST(VisualFinish, DropsDeadCodeAndRenumbers) {
  VisualProgramBuilder b;
  auto dead0 = ok(b.scalar(9.0f));
  auto x = ok(b.property(prop(4)));
  // `dead0` does have a reader, but that reader is itself dead, so both must go. Counting direct
  // uses alone would keep `dead0`.
  ok(b.add(dead0, dead0));
  auto y = ok(b.scalar(2.0f));
  auto product = ok(b.multiply(x, y));
  ok(b.not_(ok(b.bool_constant(true))));
  ASSERT_TRUE(b.set_output(VisualOutput::Opacity, product).ok());
  VisualProgram p = finished(std::move(b));
  ASSERT_EQ(p.instructions().size(), 3u);
  EXPECT_EQ(p.instructions()[0].opcode, 2u);
  EXPECT_EQ(p.instructions()[1].data[0], 2.0f);
  const Instruction& m = p.instructions()[2];
  EXPECT_EQ(m.opcode, 6u);
  // The operands were registers 1 and 3 before finishing. Copying the instruction without
  // remapping them would leave it reading registers that have moved.
  EXPECT_EQ(m.a, 0);
  EXPECT_EQ(m.b, 1);
  EXPECT_EQ(p.output_mask(), 0x002);
  // Output registers are renumbered too: the product moved from 4 to 2. Since an unassigned output
  // also holds 0, the mask is what tells it from one written from register 0.
  EXPECT_EQ(p.output_registers()[1], 2);
  EXPECT_EQ(p.output_registers()[0], 0);  // unassigned stays 0

  VisualProgramBuilder constant_only;
  ok(constant_only.scalar(1.0f));
  ok(constant_only.time());
  auto half = ok(constant_only.scalar(0.5f));
  ASSERT_TRUE(constant_only.set_output(VisualOutput::Roughness, half).ok());
  EXPECT_EQ(finished(std::move(constant_only)).instructions().size(), 1u);
}

// A parameter slot is how callers address a value later, so unused parameters keep their kind and
// default. Only the third is read: one instruction remains, and it still carries slot 2 in
// data[0].
TEST(VisualFinish, UnusedParametersKeepTheirSlots) {
  VisualProgramBuilder b;
  ok(b.declare_parameter(ValueKind::Scalar, {1, 0, 0, 0}));
  ok(b.declare_parameter(ValueKind::Vector, {1, 2, 3, 0}));
  auto third = ok(b.declare_parameter(ValueKind::Color, {0.5f, 0.5f, 0.5f, 1}));
  ASSERT_TRUE(b.set_output(VisualOutput::BaseColor, b.handle_at<ValueKind::Color>(third)).ok());
  VisualProgram p = finished(std::move(b));
  EXPECT_EQ(p.parameter_kinds().size(), 3u);
  EXPECT_EQ(p.parameter_kinds()[2], ValueKind::Color);
  ASSERT_EQ(p.instructions().size(), 1u);
  EXPECT_EQ(p.instructions()[0].opcode, 3u);
  EXPECT_EQ(p.instructions()[0].data[0], 2.0f);
  EXPECT_EQ(p.parameter_defaults()[1], (ParameterValue4{1, 2, 3, 0}));
}

// Builds the same program on each call apart from the Opacity constant. The unused parameter puts
// a kind and a default into the comparison as well.
VisualProgram sample_program(float constant) {
  VisualProgramBuilder b;
  auto v = ok(b.property(prop(3, 1)));
  auto ramped = ok(b.ramp(v, {0.0f, 0.5f, 1.0f}, {{{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}}},
                          {0, 0, 0, 255}));
  EXPECT_TRUE(b.set_output(VisualOutput::BaseColor, ramped).ok());
  EXPECT_TRUE(b.set_output(VisualOutput::Opacity, ok(b.scalar(constant))).ok());
  ok(b.declare_parameter(ValueKind::Scalar, {0.25f, 0, 0, 0}));
  return finished(std::move(b));
}

TEST(VisualFinish, EqualityAndFingerprint) {
  VisualProgram x = sample_program(0.0f);
  VisualProgram y = sample_program(0.0f);
  // Each builder has its own owner id, so the id must stay out of both equality and the
  // fingerprint, or equal programs built separately would never match.
  EXPECT_NE(x.owner(), y.owner());
  EXPECT_EQ(x.fingerprint(), y.fingerprint());
  EXPECT_TRUE(x == y);
  // 0.0f == -0.0f holds for floats, but their bits differ, and the fingerprint is taken over bits.
  VisualProgram negative = sample_program(-0.0f);
  EXPECT_NE(x.fingerprint(), negative.fingerprint());
  EXPECT_FALSE(x == negative);  // equal by value, but the fingerprint differs
  EXPECT_FALSE(x == sample_program(1.0f));
}

// An independent word-wise FNV-1a over the listed values.
std::uint64_t fnv(const std::vector<std::uint64_t>& values) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // One whole 64-bit word is mixed per step, not one byte, and the product wraps modulo 2^64.
  // Order matters, so the word list below must follow the exact sequence the program hashes.
  for (std::uint64_t v : values) h = (h ^ v) * 0x100000001b3ull;
  return h;
}

TEST(VisualFinish, FingerprintOverListedValues) {
  VisualProgramBuilder b;
  auto p = ok(b.property(prop(5, 9)));
  ok(b.declare_parameter(ValueKind::Vector, {1.0f, 2.0f, 3.0f, 0.0f}));
  ASSERT_TRUE(b.set_output(VisualOutput::Opacity, p).ok());
  VisualProgram program = finished(std::move(b));
  auto bits = [](float f) { return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f)); };
  // An instruction contributes ten words: opcode, kind, stage, the three operands and four data
  // bit patterns. The property read is opcode 2, kind 0, stage 1. The unused parameter has no
  // instruction left, yet its kind and default are still hashed.
  std::vector<std::uint64_t> words = {2, 0, 1, 0, 0, 0, bits(0), 0, 0, 0,  // Property slot 0
                                      1, 5, 9,                             // atom property ref
                                      3,                                   // parameter kind
                                      bits(1), bits(2), bits(3), 0,        // default
                                      0x002};
  // One word for each of the eleven output registers. Opacity's is 0 as well, since its property
  // read sits in register 0.
  for (int r = 0; r < 11; ++r) words.push_back(0);
  words.push_back(0);  // maximum displacement 0.0
  EXPECT_EQ(program.fingerprint(), fnv(words));
}

// Pins the exact expansion of a ramp. After the value in register 0 come the stops (1 to 3), two
// smoothsteps (4, 5), the stop colours (6 to 8), two blends (9, 10), two comparisons joined by an
// or (11 to 13), the missing colour (14) and the final select (15).
TEST(VisualBuilder, RampHasFifteenInstructions) {
  VisualProgramBuilder b;
  auto v = ok(b.property(prop(0)));
  auto ramped = ok(b.ramp(v, {0.0f, 0.5f, 1.0f},
                          {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 128}}},
                          {10, 20, 30, 40}));
  EXPECT_EQ(b.instruction_count(), 16u);
  ASSERT_TRUE(b.set_output(VisualOutput::BaseColor, ramped).ok());
  VisualProgram p = finished(std::move(b));
  auto ins = p.instructions();
  ASSERT_EQ(ins.size(), 16u);
  const std::vector<std::uint32_t> opcodes = {2,  0,  0,  0,  13, 13, 0, 0,
                                              0, 15, 15, 16, 16, 19, 0, 21};
  for (std::size_t i = 0; i < opcodes.size(); ++i) EXPECT_EQ(ins[i].opcode, opcodes[i]) << i;
  EXPECT_EQ(ins[4].a, 1); EXPECT_EQ(ins[4].b, 2); EXPECT_EQ(ins[4].c, 0);
  EXPECT_EQ(ins[5].a, 2); EXPECT_EQ(ins[5].b, 3); EXPECT_EQ(ins[5].c, 0);
  // Colour bytes are divided by 255, alpha included, so 128 becomes 128/255.
  EXPECT_EQ(ins[8].data, (std::array<float, 4>{0.0f, 0.0f, 1.0f, 128.0f / 255.0f}));
  EXPECT_EQ(ins[9].a, 6); EXPECT_EQ(ins[9].b, 7); EXPECT_EQ(ins[9].c, 4);
  EXPECT_EQ(ins[10].a, 9); EXPECT_EQ(ins[10].b, 8); EXPECT_EQ(ins[10].c, 5);
  // The two comparisons detect a missing value. With d0 < d2 any number satisfies at least one: 2
  // fails 2 < 1 but passes 0 < 2. NaN fails both, so the select falls through to the missing
  // colour in register 14.
  EXPECT_EQ(ins[11].a, 0); EXPECT_EQ(ins[11].b, 3);  // value < d2
  EXPECT_EQ(ins[12].a, 1); EXPECT_EQ(ins[12].b, 0);  // d0 < value
  EXPECT_EQ(ins[14].data,
            (std::array<float, 4>{10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f}));
  EXPECT_EQ(ins[15].a, 13); EXPECT_EQ(ins[15].b, 10); EXPECT_EQ(ins[15].c, 14);
  // The ramp runs per entity because its value is a property; the constants alone would be stage
  // 0. Kind 1 is a colour.
  EXPECT_EQ(ins[15].stage, 1);
  EXPECT_EQ(ins[15].kind, 1);

  // One NaN among the stops is enough to refuse the ramp.
  VisualProgramBuilder nan_stop;
  auto w = ok(nan_stop.scalar(0.0f));
  EXPECT_EQ(nan_stop.ramp(w, {0.0f, std::nanf(""), 1.0f}, {}, {}).error().tag(),
            VisualError::Tag::NonFinite);
}

TEST(VisualBuilder, RampFailsPartwayWhenShort) {
  VisualProgramBuilder b;
  auto v = ok(b.scalar(0.5f));
  // With `v` this makes 56 instructions, leaving room for 8 of the 15 a ramp needs.
  for (int i = 0; i < 55; ++i) ok(b.scalar(1.0f));
  auto r = b.ramp(v, {0.0f, 0.5f, 1.0f}, {}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().tag(), VisualError::Tag::InstructionLimit);
  // The count ends at 64, not 56: the part of the ramp that fitted stays in the builder. After
  // such an error the instructions already added are not rolled back.
  EXPECT_EQ(b.instruction_count(), 64u);
}

// A style starts from the program's defaults and holds its own values. Setting one needs the
// program's owner id, a declared slot and the declared kind.
TEST(VisualStyle, SetParameter) {
  VisualProgramBuilder b;
  ok(b.declare_parameter(ValueKind::Scalar, {1, 0, 0, 0}));
  auto colour = ok(b.declare_parameter(ValueKind::Color, {0, 0, 0, 1}));
  ASSERT_TRUE(b.set_output(VisualOutput::BaseColor, b.handle_at<ValueKind::Color>(colour)).ok());
  VisualProgram p = finished(std::move(b));
  program::VisualStyle first(p);
  const std::string mismatch = "visual parameter does not belong to this program";
  auto refusal = [&](std::uint64_t owner, std::uint8_t slot, ValueKind kind,
                     ParameterValue4 value) {
    auto r = first.set_parameter(owner, slot, kind, value);
    return r.ok() ? std::string("ok") : r.error().text();
  };
  EXPECT_EQ(refusal(p.owner() + 1, 0, ValueKind::Scalar, {2, 0, 0, 0}), mismatch);
  EXPECT_EQ(refusal(p.owner(), 2, ValueKind::Scalar, {2, 0, 0, 0}), mismatch);
  EXPECT_EQ(refusal(p.owner(), 0, ValueKind::Color, {2, 0, 0, 0}), mismatch);
  // Unlike `declare_parameter`, which ignores components a kind does not use, this refuses a
  // scalar whose unused fourth component is NaN.
  EXPECT_EQ(refusal(p.owner(), 0, ValueKind::Scalar, {2, 0, 0, std::nanf("")}),
            "visual constants and parameter values must be finite");
  // None of the refused calls may have changed the value.
  EXPECT_EQ(first.values()[0], (ParameterValue4{1, 0, 0, 0}));

  ASSERT_TRUE(first.set_parameter(p.owner(), 0, ValueKind::Scalar, {2, 0, 0, 0}).ok());
  // The copy takes over the 2 already set in slot 0. Changing slot 1 afterwards must affect only
  // the copy, and neither style may write back to the program's defaults.
  program::VisualStyle second = first;
  ASSERT_TRUE(second.set_parameter(p.owner(), 1, ValueKind::Color, {1, 1, 1, 1}).ok());
  EXPECT_EQ(p.parameter_defaults()[0], (ParameterValue4{1, 0, 0, 0}));
  EXPECT_EQ(first.values()[0], (ParameterValue4{2, 0, 0, 0}));
  EXPECT_EQ(first.values()[1], (ParameterValue4{0, 0, 0, 1}));
  EXPECT_EQ(second.values()[0], (ParameterValue4{2, 0, 0, 0}));
  EXPECT_EQ(second.values()[1], (ParameterValue4{1, 1, 1, 1}));
}

}  // namespace
}  // namespace vexora::core::visual
