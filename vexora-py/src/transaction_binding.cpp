#include "transaction_binding.hpp"

#include <cstddef>
#include <utility>

namespace vexora::py::transaction_binding {

bool deliver_subscribers(std::vector<Ref>& subscribers, const api::ScenePatch& patch) {
  auto json = api::ScenePatch::to_json(patch);
  if (!json) {
    binding::error(std::move(json).error());
    return false;
  }
  std::vector<Ref> visiting = std::move(subscribers);
  subscribers.clear();
  subscribers.reserve(visiting.size());
  bool delivered = true;
  std::size_t i = 0;
  for (; i < visiting.size(); ++i) {
    Ref callback(PyObject_CallNoArgs(visiting[i].get()));
    if (!callback) {
      delivered = false;
      break;
    }
    if (callback.get() == Py_None) continue;
    Ref text(binding::text(*json));
    if (!text) {
      delivered = false;
      break;
    }
    Ref result(PyObject_CallOneArg(callback.get(), text.get()));
    if (!result) {
      delivered = false;
      break;
    }
    subscribers.push_back(std::move(visiting[i]));
  }
  // The one that raised and those after it are kept, in order.
  for (; i < visiting.size(); ++i) subscribers.push_back(std::move(visiting[i]));
  return delivered;
}

}  // namespace vexora::py::transaction_binding
