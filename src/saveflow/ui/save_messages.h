#pragma once
// The window messages and timers the save flow uses (UWM_START_CONVERSION, UWM_COLLECT_DONE,
// IDT_CONVERSION_WATCH), and the delay before the watch starts.
#include "platform/window_messages.h"

namespace mailvert {
// The watch timer starts this long after the conversion was started.
inline constexpr int kConversionWatchDelay = 1000;  // ms
}  // namespace mailvert
