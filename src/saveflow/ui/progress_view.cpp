#include "saveflow/ui/progress_view.h"

#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <climits>

#include "platform/prompts.h"
#include "saveflow/ui/process_log.h"
#include "saveflow/ui/save_ui_ids.h"

namespace mailvert {

// --- BarScale -----------------------------------------------------------------------------------

BarScale BarScale::For(int64_t minimum, int64_t maximum) {
  BarScale s;
  s.minimum = minimum;
  s.maximum = maximum < minimum ? minimum : maximum;
  const int64_t span = s.maximum - s.minimum;
  // An empty range would make the bar a busy indicator; it shows an empty bar instead.
  s.barMaximum = span <= 0 ? 1 : span <= INT_MAX ? int(span) : INT_MAX;
  return s;
}

int BarScale::barValue(int64_t position) const {
  const int64_t span = maximum - minimum;
  if (span <= 0 || position <= minimum) return 0;
  if (position >= maximum) return barMaximum;
  const int64_t offset = position - minimum;
  if (span <= INT_MAX) return int(offset);
  return int((__int128)offset * barMaximum / span);
}

// --- ProgressRelay ------------------------------------------------------------------------------

ProgressRelay::ProgressRelay(Target target, QObject* parent) : QObject(parent), target_(std::move(target)) {
  connect(this, &ProgressRelay::pending, this, &ProgressRelay::flush, Qt::QueuedConnection);
}

void ProgressRelay::push(Op op) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    first = queue_.empty();
    if (op.kind == Kind::Steps && !queue_.empty() && queue_.back().kind == Kind::Steps)
      queue_.back().a += op.a;  // steps in a row become one advance
    else
      queue_.push_back(std::move(op));
  }
  // One queued signal per batch: the GUI thread takes everything that arrived until it runs.
  if (first) emit pending();
}

void ProgressRelay::AppendLogLine(const QString& text) {
  push({Kind::Append, text});
  if (onPiece) onPiece(text);
}
void ProgressRelay::Clear() { push({Kind::Clear, {}}); }
void ProgressRelay::setRange(int64_t minimum, int64_t maximum) { push({Kind::Range, {}, minimum, maximum}); }
void ProgressRelay::setPosition(int64_t position) { push({Kind::Position, {}, position}); }
void ProgressRelay::step() { push({Kind::Steps, {}, 1}); }
void ProgressRelay::setActive(bool active) { push({Kind::Active, {}, active ? 1 : 0}); }

void ProgressRelay::flush() {
  std::vector<Op> ops;
  {
    std::lock_guard lock(mutex_);
    ops.swap(queue_);
  }
  // The log and the bar are two streams; each keeps its order, and within one turn the pieces go
  // into the log at once and the steps onto the bar at once.
  QStringList pieces;
  int64_t steps = 0;
  auto applyPieces = [&] {
    if (!pieces.isEmpty() && target_.append) target_.append(pieces);
    pieces.clear();
  };
  auto applySteps = [&] {
    if (steps != 0 && target_.advance) target_.advance(steps);
    steps = 0;
  };
  for (auto& op : ops) {
    switch (op.kind) {
      case Kind::Append:
        pieces.push_back(std::move(op.text));
        break;
      case Kind::Clear:
        pieces.clear();
        if (target_.clear) target_.clear();
        break;
      case Kind::Steps:
        steps += op.a;
        break;
      case Kind::Range:
        applySteps();
        if (target_.setRange) target_.setRange(op.a, op.b);
        break;
      case Kind::Position:
        applySteps();
        if (target_.setPosition) target_.setPosition(op.a);
        break;
      case Kind::Active:
        applyPieces();
        applySteps();
        if (target_.setActive) target_.setActive(op.a != 0);
        break;
    }
  }
  applyPieces();
  applySteps();
}

// --- CProgressView ------------------------------------------------------------------------------

CProgressView::CProgressView(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("progressView"));
  setProperty("controlId", IDD_PROGRESS);
  setAutoFillBackground(true);
  QPalette viewPalette = palette();
  viewPalette.setColor(QPalette::Window, QColor(248, 248, 255));
  setPalette(viewPalette);

  group_ = new QGroupBox(QStringLiteral("Progress"), this);
  group_->setObjectName(QStringLiteral("progressGroup"));

  log_ = new CProcessLog(group_);
  QPalette logPalette = log_->palette();
  logPalette.setColor(QPalette::Base, QColor(248, 248, 255));
  logPalette.setColor(QPalette::Text, QColor(0, 128, 0));
  log_->setPalette(logPalette);
  log_->setMinimumHeight(60);

  bar_ = new QProgressBar(group_);
  bar_->setObjectName(QStringLiteral("progressBar"));
  bar_->setProperty("controlId", IDC_PROGRESS_BAR);
  bar_->setRange(0, 1);
  bar_->setValue(0);
  bar_->setTextVisible(true);

  stop_ = new QPushButton(QStringLiteral("Stop"), group_);
  stop_->setObjectName(QStringLiteral("stopButton"));
  stop_->setProperty("controlId", IDC_STOP);
  if (QFile::exists(QStringLiteral(":/icons/stop.svg"))) stop_->setIcon(QIcon(QStringLiteral(":/icons/stop.svg")));
  stop_->setMinimumWidth(75);
  stop_->setVisible(false);
  stop_->setEnabled(false);
  connect(stop_, &QPushButton::clicked, this, &CProgressView::OnStop);

  auto* row = new QHBoxLayout;
  row->addWidget(bar_, 1);
  row->addSpacing(8);
  row->addWidget(stop_);
  auto* inner = new QVBoxLayout(group_);
  inner->setContentsMargins(12, 10, 12, 10);
  inner->addWidget(log_, 1);
  inner->addLayout(row);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(10, 8, 10, 8);
  outer->addWidget(group_);

  ProgressRelay::Target target;
  target.clear = [this] { log_->Clear(); };
  target.append = [this](const QStringList& pieces) { log_->AppendLogLines(pieces); };
  target.setRange = [this](int64_t lo, int64_t hi) { applyRange(lo, hi); };
  target.setPosition = [this](int64_t p) { applyPosition(p); };
  target.advance = [this](int64_t n) { applyPosition(position_ + n); };
  target.setActive = [this](bool a) { applyActive(a); };
  relay_ = new ProgressRelay(std::move(target), this);
}

CProgressView::~CProgressView() {
  context_.RequestStop();
  worker_.Join();
}

void CProgressView::applyRange(int64_t minimum, int64_t maximum) {
  scale_ = BarScale::For(minimum, maximum);
  bar_->setRange(0, scale_.barMaximum);
  applyPosition(minimum);
}

void CProgressView::applyPosition(int64_t position) {
  position_ = position;
  bar_->setValue(scale_.barValue(position));
  bar_->setFormat(QStringLiteral("%1 of %2").arg(position - scale_.minimum).arg(scale_.maximum - scale_.minimum));
}

void CProgressView::applyActive(bool active) {
  bar_->setVisible(active);
  stop_->setVisible(active);
}

void CProgressView::StartConversion(const SaveJob& job, std::atomic<bool>* busy) {
  worker_.Join();  // the previous run has ended (the main frame refuses a save while one runs)
  relay_->flush();
  context_.job = job;
  context_.log = relay_;
  context_.progress = relay_;
  context_.conversionRunning = busy;
  // Busy from now on, not only once the worker has started: the main frame's watch must never see
  // the flag cleared before the run has begun.
  if (busy) *busy = true;
  worker_.Start(context_);
  stop_->setEnabled(true);
}

void CProgressView::OnStop() {
  if (!prompts().askYesNo(kStopQuestion)) return;
  context_.RequestStop();
}

void CProgressView::WaitForConversion() {
  worker_.Join();
  relay_->flush();
}

bool CProgressView::conversionActive() const {
  return context_.conversionRunning && context_.conversionRunning->load();
}

}  // namespace mailvert
