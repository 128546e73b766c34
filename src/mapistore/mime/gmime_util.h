#pragma once
// Ownership helpers for GMime objects and the one-time library set-up.
#include <gmime/gmime.h>

#include <memory>

#include "mapistore/store_error.h"

namespace mapistore::mime {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};

// Holds one reference to a GObject and drops it on destruction.
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Initialises GMime once per process; safe to call from any thread.
void ensureGMime();

}  // namespace mapistore::mime
