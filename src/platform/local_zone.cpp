/*
 * Points TZ at the system zone file unless TZ is already set.
 */
#include "platform/local_zone.h"

#include <cstdlib>

namespace mailvert {

void PinLocalTimeZone() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace mailvert
