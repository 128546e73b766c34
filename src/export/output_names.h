#pragma once
// Names of what a conversion writes: the PST file, the export root, one directory per queued folder
// and the numbered message files. Paths are native ("/"); names from the mailbox are made safe
// (mailbox/safe_names.h).
#include <QHash>
#include <QList>
#include <QString>

#include "mailbox/safe_names.h"

namespace mailvert {

// "<savingPath>/NewMailvert.pst", or "<savingPath>/NewMailvert(<n>).pst" with the first n = 1, 2, ...
// under which nothing (file or directory) exists. The saving path is used as given.
QString FreePstPath(const QString& savingPath);

// "<savingPath>/Mailvert".
QString ExportRootPath(const QString& savingPath);

// Hands out one distinct directory name per folder: the safe name, and for a name already handed
// out (compared without regard to case) the safe name with " (2)", " (3)" and so on.
class DirectoryNamer {
 public:
  QString next(const QString& folderName) { return names_.claim(SafeDirectoryName(folderName)); }

 private:
  UniqueNames names_{UniqueNames::Number::AtEnd};
};

// The directory names of the queued folders, in order (what DirectoryNamer gives one by one).
QList<QString> FolderDirectoryNames(const QList<QString>& collectedFolders);

}  // namespace mailvert
