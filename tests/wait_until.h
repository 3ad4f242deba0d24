// Waiting in a test for what another process or thread does: the condition is looked at
// again every few milliseconds until it holds or the limit passes, so no wait hangs a test.
#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// True once `done` holds; false when `limit` passed first.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds look_every = std::chrono::milliseconds(20));

}  // namespace testing_support
