#include "saveflow/ui/progress_view.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>
#include <QGridLayout>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>

#include "platform/prompts.h"
#include "saveflow/streamed_save.h"
#include "saveflow/ui/process_log.h"
#include "saveflow/ui/save_ui_ids.h"
#include "platform/safe_text.h"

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
  turn_.setSingleShot(true);
  turn_.setInterval(0);
  connect(&turn_, &QTimer::timeout, this, &ProgressRelay::flush);
  connect(this, &ProgressRelay::pending, this, &ProgressRelay::onPending, Qt::QueuedConnection);
}

void ProgressRelay::onPending() {
  signalled_ = false;
  if (!turn_.isActive()) turn_.start();
}

void ProgressRelay::push(Op op) {
  {
    std::lock_guard lock(mutex_);
    if (op.kind == Kind::Steps && !queue_.empty() && queue_.back().kind == Kind::Steps)
      queue_.back().a += op.a;  // steps in a row become one advance
    else
      queue_.push_back(std::move(op));
  }
  // One queued signal at a time: the GUI thread takes everything that arrived until its turn.
  if (!signalled_.exchange(true)) emit pending();
}

void ProgressRelay::AppendLogLine(const QString& text) {
  const QString shown = EscapeLogLine(text);  // nothing of a mailbox steers how the log reads
  push({Kind::Append, shown});
  if (onPiece) onPiece(shown);
}
void ProgressRelay::AppendErrorLine(const QString& text) {
  const QString shown = EscapeLogLine(text);
  push({Kind::AppendError, shown});
  if (onPiece) onPiece(shown);
}
void ProgressRelay::Clear() { push({Kind::Clear, {}}); }
void ProgressRelay::setRange(int64_t minimum, int64_t maximum) { push({Kind::Range, {}, minimum, maximum}); }
void ProgressRelay::setPosition(int64_t position) { push({Kind::Position, {}, position}); }
void ProgressRelay::step() { push({Kind::Steps, {}, 1}); }
void ProgressRelay::setActive(bool active) { push({Kind::Active, {}, active ? 1 : 0}); }

void ProgressRelay::flush() {
  // What is left waits for the next turn.
  if (!flushFor(qint64(kTurnBudgetMs) * 1000000)) turn_.start();
}

void ProgressRelay::flushAll() {
  while (!flushFor(-1)) {
  }
}

bool ProgressRelay::flushFor(qint64 budgetNs) {
  if (backlogStart_ >= backlog_.size()) {
    backlog_.clear();
    backlogStart_ = 0;
  }
  {
    std::lock_guard lock(mutex_);
    if (backlog_.empty()) backlog_.swap(queue_);
    else {
      backlog_.insert(backlog_.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
    }
  }
  // The log and the bar are two streams; each keeps its order, and within one turn the pieces go
  // into the log in a few large inserts and the steps onto the bar at once.
  constexpr int kPiecesPerInsert = 100;
  QElapsedTimer clock;
  clock.start();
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
  size_t i = backlogStart_;
  bool outOfTime = false;
  for (; i < backlog_.size() && !outOfTime; ++i) {
    Op& op = backlog_[i];
    switch (op.kind) {
      case Kind::Append:
        pieces.push_back(std::move(op.text));
        if (pieces.size() >= kPiecesPerInsert) {
          applyPieces();
          outOfTime = budgetNs >= 0 && clock.nsecsElapsed() > budgetNs;
        }
        break;
      case Kind::AppendError:
        applyPieces();
        if (target_.appendError) target_.appendError(op.text);
        else pieces.push_back(std::move(op.text));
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
  backlogStart_ = i;
  return backlogStart_ >= backlog_.size();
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
  // Hiding the bar and Stop at the end of a run leaves the log as it is (no relayout of its text).
  QSizePolicy keep = bar_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  bar_->setSizePolicy(keep);

  stop_ = new QPushButton(QStringLiteral("Stop"), group_);
  stop_->setObjectName(QStringLiteral("stopButton"));
  stop_->setProperty("controlId", IDC_STOP);
  if (QFile::exists(QStringLiteral(":/icons/stop.svg"))) stop_->setIcon(QIcon(QStringLiteral(":/icons/stop.svg")));
  stop_->setMinimumWidth(75);
  QSizePolicy keepStop = stop_->sizePolicy();
  keepStop.setRetainSizeWhenHidden(true);
  stop_->setSizePolicy(keepStop);
  stop_->setVisible(false);
  stop_->setEnabled(false);
  connect(stop_, &QPushButton::clicked, this, &CProgressView::OnStop);

  outputLabel_ = new QLabel(group_);
  outputLabel_->setObjectName(QStringLiteral("outputLabel"));
  outputLabel_->setTextFormat(Qt::PlainText);
  outputLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  outputLabel_->setVisible(false);
  openFolder_ = new QPushButton(QStringLiteral("Open Folder"), group_);
  openFolder_->setObjectName(QStringLiteral("openFolderButton"));
  openFolder_->setVisible(false);
  connect(openFolder_, &QPushButton::clicked, this, &CProgressView::OnOpenFolder);

  auto* row = new QHBoxLayout;
  row->addWidget(bar_, 1);
  row->addWidget(outputLabel_, 1);
  row->addSpacing(8);
  row->addWidget(stop_);
  row->addWidget(openFolder_);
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
  target.appendError = [this](const QString& piece) { log_->AppendErrorLine(piece); };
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
  // At the end of a run the bar's place tells where the output went.
  const QString folder = active ? QString() : outputFolder();
  const bool shown = !folder.isEmpty() && QFileInfo(folder).isDir();
  QSizePolicy barPolicy = bar_->sizePolicy();
  barPolicy.setRetainSizeWhenHidden(!shown);
  bar_->setSizePolicy(barPolicy);
  bar_->setVisible(active);
  stop_->setVisible(active);
  if (shown)
    outputLabel_->setText(QStringLiteral("Saved in: ") + QDir::toNativeSeparators(context_.outputPath));
  outputLabel_->setVisible(shown);
  openFolder_->setVisible(shown);
}

QString CProgressView::outputFolder() const {
  const QString& path = context_.outputPath;
  if (path.isEmpty()) return {};
  const QFileInfo info(path);
  return info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

void CProgressView::OnOpenFolder() {
  const QString folder = outputFolder();
  if (folder.isEmpty()) return;
  if (!prompts().openUrl(QUrl::fromLocalFile(folder)))
    prompts().informWithCause(QStringLiteral("The folder could not be opened."), folder);
}

void CProgressView::StartConversion(const SaveJob& job, std::shared_ptr<const FolderContents> queue,
                                    std::atomic<bool>* busy) {
  worker_.Join();  // the previous run has ended (the main frame refuses a save while one runs)
  relay_->flushAll();
  context_.target = {job.outputType, job.savingPath, job.allItems};
  context_.queue = std::move(queue);
  context_.log = relay_;
  context_.progress = relay_;
  context_.conversionRunning = busy;
  // Busy from now on, not only once the worker has started: the main frame's watch must never see
  // the flag cleared before the run has begun.
  if (busy) *busy = true;
  // What the collection queued is read again a part at a time as it is written.
  worker_.Start(context_, RunStreamedConversion);
  stop_->setEnabled(true);
}

void CProgressView::OnStop() {
  // The run waits before its next message while the question is open: what the user sees when
  // answering is what was written.
  context_.HoldRun();
  const bool stop = prompts().askYesNo(kStopQuestion);
  context_.ReleaseRun(stop);
}

void CProgressView::WaitForConversion() {
  worker_.Join();
  relay_->flushAll();
}

bool CProgressView::conversionActive() const {
  return context_.conversionRunning && context_.conversionRunning->load();
}

}  // namespace mailvert
