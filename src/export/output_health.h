#pragma once
// After a message could not be written: is it that message, or can nothing be written any more
// (the disk is full, the output folder is gone or read-only)?
#include <QString>
#include <exception>

namespace mailvert {

// The reason no further write can succeed, or an empty text when the failure concerns only the
// message at hand. `outputDirectory` is where the writes go; it is probed with a small file.
QString FatalOutputProblem(const std::exception& failure, const QString& outputDirectory);

// Before a run: whether the output can go into `folder`.
struct OutputFolderCheck {
  enum State { Ready, Missing, Unusable };
  State state = Ready;
  QString reason;  // Unusable: why, for the user
};
OutputFolderCheck CheckOutputFolder(const QString& folder);

// The text of a failure for the log.
QString FailureText(const std::exception& failure);

}  // namespace mailvert
