/*
 * Gives each context its own memory account, cancel flag and admission; later initialisers read
 * pool_ because the pool parameter has been moved from.
 */
#include "trevanix/core/execution/execution_context.hpp"

namespace trevanix::core {

ExecutionContext::ExecutionContext(MemoryBudget budget, std::shared_ptr<SharedPool> pool)
    : memory_(MemoryAccount::create(budget)),
      cancelled_(std::make_shared<std::atomic<bool>>(false)),
      pool_(std::move(pool)),
      admission_(std::make_shared<Admission>(pool_->threads())),
      threads_(pool_->threads()) {}

}  // namespace trevanix::core
