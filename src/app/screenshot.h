#pragma once
#include <QString>

namespace mailvert {

// Opens `mailbox` (the bundled sample when empty), lists a folder, previews a message and saves
// PNGs of the main window, the add dialog and the Loading dialog into `directory`, in the
// application look `look` (210..218; 0 for the default). Returns the process exit status.
int runScreenshots(const QString& directory, const QString& mailbox, int look = 0);

}  // namespace mailvert
