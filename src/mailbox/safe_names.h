#pragma once
// Names that come from a mailbox (attachment names, folder names, subjects) made safe to use as
// one path component: they never escape the directory they are written into.
#include <QSet>
#include <QString>

namespace mailvert {

// One path component made from `name`: path separators ('/' and '\'), control characters and the
// characters Windows refuses (":*?\"<>|") become '_'; leading and trailing spaces and trailing
// dots are dropped; "." and ".." and a name left empty become `fallback`; the result is at most
// 200 bytes of UTF-8 (the extension is kept when the name is cut).
QString SanitizeFileName(const QString& name, const QString& fallback = QStringLiteral("attachment"));

// A folder name from a mailbox as one directory name: SanitizeFileName with "Untitled" as the
// fallback, and a name Windows keeps for a device ("CON", "nul.txt") prefixed with '_'. Already safe
// names come back unchanged.
QString SafeDirectoryName(const QString& folderName);

// Hands out distinct names within one directory: the first "report.pdf" stays, the next ones
// become "report (2).pdf", "report (3).pdf"... (or, for directories, "Inbox.old (2)": the number
// at the end). Names compare without regard to letter case, so they stay distinct on
// case-insensitive file systems too.
class UniqueNames {
 public:
  enum class Number { BeforeExtension, AtEnd };
  explicit UniqueNames(Number where = Number::BeforeExtension) : where_(where) {}
  // `name` must already be sanitised.
  QString claim(const QString& name);
  // Marks `name` as taken without handing it out.
  void reserve(const QString& name);

 private:
  Number where_;
  QSet<QString> taken_;  // case-folded
};

}  // namespace mailvert
