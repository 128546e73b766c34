#include "mapistore/mime/gmime_util.h"

#include <mutex>

namespace mapistore::mime {

void ensureGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace mapistore::mime
