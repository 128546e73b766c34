#pragma once
// Lets go of a reference on a worker of the global thread pool, so that when it is the last one
// the object is freed there: a folder's records (a hundred thousand rows) and its attachment
// files take their time to go, and the window must not wait for them. The application waits for
// the pool's workers when it ends.
#include <QThreadPool>
#include <memory>

namespace mailvert {

template <class T>
void ReleaseInBackground(std::shared_ptr<T> reference) {
  if (!reference) return;
  QThreadPool::globalInstance()->start([reference = std::move(reference)]() mutable { reference.reset(); });
}

}  // namespace mailvert
