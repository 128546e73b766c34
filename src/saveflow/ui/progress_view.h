#pragma once
// The progress view: the bottom row of the right pane, with the process log, the progress bar and
// the Stop button. It owns the conversion worker's context while a run lasts and keeps the run's
// session until the next run.
//
// Threads. The conversion worker never touches a widget: what it reports (log pieces, the bar's
// range and steps, showing and hiding the controls) goes into an ordered queue, and a queued signal
// has the GUI thread apply everything that arrived, once per turn of its event loop.
#include <QFrame>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "export/conversion.h"
#include "export/progress.h"
#include "saveflow/save_job.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace mailvert {

class CProcessLog;

// The bar's int position for a 64-bit count: `position` within [minimum, maximum] mapped onto
// [0, barMaximum] (counts that fit are kept as they are; larger ones are scaled).
struct BarScale {
  int barMaximum = 0;
  int64_t minimum = 0, maximum = 0;
  static BarScale For(int64_t minimum, int64_t maximum);
  int barValue(int64_t position) const;
};

// Takes what the worker reports, from any thread, and hands it to the GUI thread in order.
class ProgressRelay : public QObject, public ProcessLog, public ProgressSink {
  Q_OBJECT
 public:
  struct Target {
    std::function<void()> clear;
    std::function<void(const QStringList&)> append;
    std::function<void(const QString&)> appendError;
    std::function<void(int64_t, int64_t)> setRange;
    std::function<void(int64_t)> setPosition;
    std::function<void(int64_t)> advance;  // n steps
    std::function<void(bool)> setActive;
  };
  // Lives on the thread it is created on (the GUI thread) and applies there.
  explicit ProgressRelay(Target target, QObject* parent = nullptr);

  // ProcessLog and ProgressSink: any thread.
  void AppendLogLine(const QString& text) override;
  void AppendErrorLine(const QString& text) override;
  void Clear() override;
  void setRange(int64_t minimum, int64_t maximum) override;
  void setPosition(int64_t position) override;
  void step() override;
  void setActive(bool active) override;

  // Applies what has been queued (GUI thread), normally run by the queued signal. A turn ends
  // after about kTurnBudgetMs even when more is waiting, so that a worker that reports faster
  // than the log can show never stalls the event loop; the rest follows in the next turns.
  void flush();
  // Applies everything queued so far, however long it takes.
  void flushAll();
  static constexpr int kTurnBudgetMs = 12;
  // Called on the reporting thread after each log piece has been queued; for observers that must
  // see the run as it happens, such as tests that act in the middle of a run.
  std::function<void(const QString&)> onPiece;

 signals:
  void pending();

 private:
  enum class Kind { Clear, Append, AppendError, Range, Position, Steps, Active };
  struct Op {
    Kind kind;
    QString text;
    int64_t a = 0, b = 0;
  };
  void push(Op op);
  void onPending();
  bool flushFor(qint64 budgetNs);  // true when nothing is left
  Target target_;
  std::mutex mutex_;
  std::vector<Op> queue_;
  // What a turn left over when its time was up (GUI thread only); it goes first next turn.
  std::vector<Op> backlog_;
  size_t backlogStart_ = 0;
  // A turn runs from a zero timer, not straight from the queued signal: timers, input and painting
  // come between two turns however fast the worker reports.
  QTimer turn_;
  std::atomic<bool> signalled_{false};
};

class CProgressView : public QFrame {
  Q_OBJECT
 public:
  explicit CProgressView(QWidget* parent = nullptr);
  // Stops a run that still goes on and waits for it.
  ~CProgressView() override;

  // Starts the conversion of `queue` (what the save collected) as `job` asks, on a worker thread,
  // and enables Stop. `busy` (the main frame's flag) is set here and by the worker, and cleared by
  // the worker at its end. Returns at once.
  void StartConversion(const SaveJob& job, std::shared_ptr<const FolderContents> queue, std::atomic<bool>* busy);
  // The Stop button: asks, and on Yes sets the stop flag of the run's session.
  void OnStop();

  // Waits for the worker (tests and shutdown) and applies what it reported.
  void WaitForConversion();
  bool conversionActive() const;

  CProcessLog* processLog() const { return log_; }
  QProgressBar* progressBar() const { return bar_; }
  QPushButton* stopButton() const { return stop_; }
  // After a run: where its output is, and the button that opens that folder on the desktop.
  QLabel* outputLabel() const { return outputLabel_; }
  QPushButton* openFolderButton() const { return openFolder_; }
  // The folder "Open Folder" opens: the export root, or the folder of the PST file.
  QString outputFolder() const;
  void OnOpenFolder();
  // What the last run did, and where its output went (read once the run has ended).
  const ConversionContext& context() const { return context_; }
  ConversionContext& context() { return context_; }
  ProgressRelay& relay() { return *relay_; }
  // The 64-bit progress of the current run: position and maximum, as the bar shows them scaled.
  int64_t progressPosition() const { return position_; }
  int64_t progressMaximum() const { return scale_.maximum; }

 private:
  void applyRange(int64_t minimum, int64_t maximum);
  void applyPosition(int64_t position);
  void applyActive(bool active);

  QGroupBox* group_ = nullptr;
  CProcessLog* log_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* outputLabel_ = nullptr;
  QPushButton* openFolder_ = nullptr;
  ProgressRelay* relay_ = nullptr;
  BarScale scale_;
  int64_t position_ = 0;
  ConversionContext context_;
  ConversionWorker worker_;
};

}  // namespace mailvert
