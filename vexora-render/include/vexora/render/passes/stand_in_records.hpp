// The record functions of the stand-in pass registry: every node of the
// frame is scheduled and called, and none of them records anything until
// the passes themselves exist.
#pragma once

#include "vexora/render/engine/graph_setup.hpp"

namespace vexora::render {

PassRecordTable stand_in_records();

}  // namespace vexora::render
