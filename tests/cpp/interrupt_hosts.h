// Hosts of an InterruptWatch for the tests that stop an operation at its
// interrupt points in turn.
#pragma once

namespace quarvid::testing_support {

// A host asked at every interrupt point (a watch without ask interval) that
// says stop at its n-th ask; 0 never.
struct StopAtAsk {
  int asked = 0;
  int stop_at = 0;
  static bool ask(void* context) {
    auto* host = static_cast<StopAtAsk*>(context);
    return ++host->asked == host->stop_at;
  }
};

}  // namespace quarvid::testing_support
