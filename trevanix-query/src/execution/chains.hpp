// And/or chains are as deep as they are long (a 100,000-term «or» is a tree
// of depth 100,000), so evaluation walks them as lists: the operands of a
// maximal chain of one operator, left to right, whichever side nests.
#pragma once

#include <vector>

namespace trevanix::query {

// `sides(node)` gives a pair of child pointers when `node` is a link of the
// chain, or nothing when it is an operand.
template <class Node, class Sides>
std::vector<const Node*> chain_operands(const Node& root, Sides sides) {
  std::vector<const Node*> operands;
  std::vector<const Node*> pending{&root};
  while (!pending.empty()) {
    const Node* n = pending.back();
    pending.pop_back();
    if (const auto s = sides(*n)) {
      pending.push_back(s->second);
      pending.push_back(s->first);
    } else {
      operands.push_back(n);
    }
  }
  return operands;
}

}  // namespace trevanix::query
