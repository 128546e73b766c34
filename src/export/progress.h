#pragma once
// What a conversion reports to: the process log and the progress bar. The desktop program's
// progress view implements both; the command line prints; tests record.
#include <QString>
#include <cstdint>

namespace mailvert {

class ProcessLog {
 public:
  virtual ~ProcessLog() = default;
  // Appends one piece of text; a piece after the first starts on a new line (CR LF).
  virtual void AppendLogLine(const QString& text) = 0;
  // Appends a piece that reports a failure (shown apart from the rest where the log can).
  virtual void AppendErrorLine(const QString& text) { AppendLogLine(text); }
  // Empties the log (the start of a run).
  virtual void Clear() = 0;
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // The range of the bar; counts are 64-bit, so any number of messages fits.
  virtual void setRange(int64_t minimum, int64_t maximum) = 0;
  virtual void setPosition(int64_t position) = 0;
  // One message handled.
  virtual void step() = 0;
  // Shows or hides the bar and the Stop control (the start and the end of a run).
  virtual void setActive(bool active) = 0;
};

}  // namespace mailvert
