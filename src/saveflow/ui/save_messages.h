#pragma once
// The window messages and timers the save flow uses. They are the program's own numbers; the
// views' header defines them when it is part of the build.
#include <QEvent>

#if __has_include("views/window_messages.h")
#include "views/window_messages.h"
#else
namespace mailvert {
inline constexpr int UWM_START_CONVERSION = 32871;
inline constexpr int UWM_COLLECT_DONE = 32873;
inline constexpr int IDT_CONVERSION_WATCH = 1009;
inline constexpr int IDT_CONVERSION_WATCH_PERIOD = 500;  // ms
}  // namespace mailvert
#endif

namespace mailvert {
// The watch timer starts this long after the conversion was started.
inline constexpr int kConversionWatchDelay = 1000;  // ms
}  // namespace mailvert
