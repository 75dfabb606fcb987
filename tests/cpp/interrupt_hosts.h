// Hosts for the tests that stop an operation through an InterruptWatch
// (types/interrupt_watch.h) at a chosen point.
#pragma once

namespace quarvid::testing_interrupts {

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

// A host that says stop the first time it is asked.
struct StopAtOnce {
  static bool ask(void*) { return true; }
};

}  // namespace quarvid::testing_interrupts
