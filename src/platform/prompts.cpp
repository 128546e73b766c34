/*
 * Supplies stderr fallback prompts and a process-wide pointer to the prompts installed by
 * setPrompts; prompts() reads the pointer on each call, so a change applies from the next prompt
 * on.
 */
#include "platform/prompts.h"

#include <QTextStream>
#include <atomic>

namespace mailvert {
namespace {

class StderrPrompts : public Prompts {
 public:
  void inform(const QString& text) override { QTextStream(stderr) << text << Qt::endl; }
  void informWithCause(const QString& text, const QString& cause) override {
    QTextStream(stderr) << text << (cause.isEmpty() ? QString() : QStringLiteral(" ") + cause) << Qt::endl;
  }
  // With nobody to answer, every question is refused, so callers take their No path.
  bool askYesNo(const QString& text) override {
    QTextStream(stderr) << text << " (answered No)" << Qt::endl;
    return false;
  }
};

StderrPrompts defaultPrompts;
// Atomic, so setPrompts and prompts() may run on different threads.
std::atomic<Prompts*> current{nullptr};

}  // namespace

Prompts& prompts() {
  Prompts* p = current.load();
  return p ? *p : defaultPrompts;
}

void setPrompts(Prompts* p) { current.store(p); }

}  // namespace mailvert
