/*
 * Builds a pass table in which every entry does nothing when called.
 */
#include "vexora/render/passes/stand_in_records.hpp"

namespace vexora::render {
namespace {

void record_nothing(FrameContext&) {}

}  // namespace

PassRecordTable stand_in_records() {
  PassRecordTable table;
  table.fill(&record_nothing);
  return table;
}

}  // namespace vexora::render
