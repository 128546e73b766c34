#pragma once
// The Loading dialog of the save flow: shown while the collection pass reads the ticked folders,
// closed about half a second after the pass has signalled that it is done.
#include <QString>
#include <functional>

class QWidget;

namespace mailvert {

// Ends a Loading dialog. Safe to call from any thread, more than once.
using LoadingDone = std::function<void()>;
// Shows a Loading dialog with `caption` as its title and no Stop button, modal over `owner`, and
// returns what ends it. Called on the GUI thread.
using LoadingStarter = std::function<LoadingDone(QWidget* owner, const QString& caption)>;

// The program's Loading dialog.
LoadingDone StartLoadingDialog(QWidget* owner, const QString& caption);

}  // namespace mailvert
