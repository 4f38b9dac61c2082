/*
 * Turns an entity kind into the fixed text of its enumerator name, through a switch with one case
 * per listed kind. The returned views point at string literals, so they stay valid for the whole
 * program.
 */
#include "vexora/core/scene/entity_kind.hpp"

namespace vexora::core {

std::string_view debug_text(EntityKind kind) {
  switch (kind) {
    case EntityKind::Atom:
      return "Atom";
    case EntityKind::Bond:
      return "Bond";
    case EntityKind::Edge:
      return "Edge";
    case EntityKind::Label:
      return "Label";
    case EntityKind::Primitive:
      return "Primitive";
    case EntityKind::Mesh:
      return "Mesh";
    case EntityKind::LigandPoseBatch:
      return "LigandPoseBatch";
    case EntityKind::Guide:
      return "Guide";
    case EntityKind::DynamicBond:
      return "DynamicBond";
    case EntityKind::Point:
      return "Point";
    case EntityKind::Instance:
      return "Instance";
    case EntityKind::TemplatePart:
      return "TemplatePart";
    case EntityKind::Relation:
      return "Relation";
  }
  // Reached only when the value matches no case above, for example an integer cast to the enum.
  return "?";
}

}  // namespace vexora::core
