#include "saveflow/ui/loading.h"

#include <memory>

#include "saveflow/ui/processing_dlg.h"

namespace mailvert {

LoadingDone StartLoadingDialog(QWidget* owner, const QString& caption) {
  auto event = std::make_shared<WaitEvent>(QStringLiteral("CONEVENTTEST"));
  cWaitDlgThread thread;
  thread.eventName = event->name();
  thread.showStop = false;
  thread.caption = caption;
  thread.start(event, owner);
  return [event] { event->set(); };
}

}  // namespace mailvert
