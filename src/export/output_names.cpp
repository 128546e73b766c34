#include "export/output_names.h"

#include <QFileInfo>

namespace mailvert {

QString FreePstPath(const QString& savingPath) {
  QString candidate = savingPath + QStringLiteral("/NewMailvert.pst");
  for (qint64 n = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
    candidate = savingPath + QStringLiteral("/NewMailvert(%1).pst").arg(n);
  return candidate;
}

QString ExportRootPath(const QString& savingPath) { return savingPath + QStringLiteral("/Mailvert"); }

QList<QString> FolderDirectoryNames(const QList<QString>& collectedFolders) {
  DirectoryNamer namer;
  QList<QString> out;
  for (const auto& f : collectedFolders) out.push_back(namer.next(f));
  return out;
}

}  // namespace mailvert
