/*
 * Keeps the one process-wide Callbacks pointer and the base defaults: pollWork answers true and
 * workHasDeadline false. WorkMeter::add reaches report once its count runs out; report hands the
 * units counted since the last report to the installed callbacks and latches a stop on false.
 */
#include "core/Callbacks.h"

namespace LxCore {

namespace {

Callbacks* installed = nullptr;

}  // namespace

Callbacks::~Callbacks() = default;

bool Callbacks::pollWork(u32) { return true; }

bool Callbacks::workHasDeadline() { return false; }

bool WorkMeter::hasDeadline() const {
    Callbacks* callbacks = Callbacks::getCurrent();
    return callbacks && callbacks->workHasDeadline();
}

bool WorkMeter::report() {
    // Once stopped, every add comes here and answers false at once.
    if (stopped) {
        left = 0;
        return false;
    }
    // left may be zero or negative here: from 1024, add(1030) leaves left at -6, so units is 1024
    // - (-6) = 1030. The i64 keeps the subtraction from overflowing.
    const u32 units = u32(i64(kWorkPollUnits) - left);
    left = i32(kWorkPollUnits);
    Callbacks* callbacks = Callbacks::getCurrent();
    if (!callbacks || callbacks->pollWork(units))
        return true;
    stopped = true;
    left = 0;
    return false;
}

void Callbacks::setCurrent(Callbacks* callbacks) { installed = callbacks; }

Callbacks* Callbacks::getCurrent() { return installed; }

}  // namespace LxCore
