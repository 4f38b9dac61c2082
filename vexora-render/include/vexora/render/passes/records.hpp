// The record function of every node of the frame, by PassRecord: the
// passes that exist record themselves; a node whose pass is not built yet
// records nothing.
#pragma once

#include "vexora/render/engine/graph_setup.hpp"

namespace vexora::render {

PassRecordTable realtime_records();

}  // namespace vexora::render
