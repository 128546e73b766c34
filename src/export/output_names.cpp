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

QString SafeDirectoryName(const QString& folderName) {
  static const QString refused = QStringLiteral("/\\<>:\"|?*");
  QString out;
  out.reserve(folderName.size());
  for (QChar c : folderName) {
    ushort u = c.unicode();
    if (u < 0x20 || u == 0x7F || refused.contains(c))
      out += QLatin1Char('_');
    else
      out += c;
  }
  while (!out.isEmpty() && (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' '))))
    out.chop(1);
  out = out.trimmed();
  if (out.isEmpty()) return QStringLiteral("Untitled");
  static const QStringList devices = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5",
                                      "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",
                                      "LPT6", "LPT7", "LPT8", "LPT9"};
  QString stem = out.section(QLatin1Char('.'), 0, 0);
  if (devices.contains(stem, Qt::CaseInsensitive)) out = QLatin1Char('_') + out;
  // Keep room for a " (n)" suffix and the file system's 255-byte limit.
  while (out.toUtf8().size() > 200) {
    out.chop(1);
    if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
  }
  while (!out.isEmpty() && (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' ')))) out.chop(1);
  if (out.isEmpty()) return QStringLiteral("Untitled");
  return out;
}

QString DirectoryNamer::next(const QString& folderName) {
  QString base = SafeDirectoryName(folderName);
  QString name = base;
  for (int n = 2; used_.contains(name.toLower()); ++n) name = base + QStringLiteral(" (%1)").arg(n);
  used_.insert(name.toLower());
  return name;
}

QList<QString> FolderDirectoryNames(const QList<QString>& collectedFolders) {
  DirectoryNamer namer;
  QList<QString> out;
  for (const auto& f : collectedFolders) out.push_back(namer.next(f));
  return out;
}

}  // namespace mailvert
