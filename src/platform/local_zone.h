#pragma once

namespace mailvert {

// Names the system's time zone file in TZ when TZ is not set, before any thread starts. Without
// TZ the C library checks /etc/localtime on the disk at every local time conversion (several per
// message written); with it the zone is read once. Local times stay those of the system's zone.
void PinLocalTimeZone();

}  // namespace mailvert
