#include "views/file_type_icons.h"

#include <QHash>
#include <QMimeDatabase>

namespace mailvert {

const QStringList& AttachmentExtensions() {
  static const QStringList extensions = {
      QStringLiteral(".png"), QStringLiteral(".pdf"), QStringLiteral(".txt"), QStringLiteral(".doc"),
      QStringLiteral(".docx"), QStringLiteral(".rtf"), QStringLiteral(".ppt"), QStringLiteral(".xls"),
      QStringLiteral(".rar"), QStringLiteral(".zip"), QStringLiteral(".jpg"), QStringLiteral(".bmp"),
      QStringLiteral(".gif"), QStringLiteral(".msg"), QStringLiteral(".eml"), QStringLiteral(".htm"),
      QStringLiteral(".cpp"), QStringLiteral(".h"), QStringLiteral(".ini"), QStringLiteral(".inf"),
      QStringLiteral(".xlsx"), QStringLiteral(".pst"), QStringLiteral(".ost"), QStringLiteral(".mp3"),
      QStringLiteral(".mp4"), QStringLiteral(".avi"), QStringLiteral(".dat"), QStringLiteral(".exe"),
      QStringLiteral(".dll"), QStringLiteral(".c"), QStringLiteral(".xml")};
  return extensions;
}

int attachmentImageIndex(const QString& fileName) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  const QString extension = dot >= 0 ? fileName.mid(dot) : fileName;
  const QStringList& extensions = AttachmentExtensions();
  for (int i = 0; i < extensions.size(); ++i)
    if (extensions.at(i).compare(extension, Qt::CaseInsensitive) == 0) return i;
  return int(extensions.size());
}

QString fileKindForExtension(const QString& extension) {
  static const QHash<QString, QString> kinds = {
      {".png", "image"},  {".jpg", "image"},  {".bmp", "image"},  {".gif", "image"},
      {".pdf", "pdf"},    {".txt", "text"},   {".doc", "word"},   {".docx", "word"},
      {".rtf", "word"},   {".ppt", "slides"}, {".xls", "sheet"},  {".xlsx", "sheet"},
      {".rar", "archive"}, {".zip", "archive"}, {".msg", "mail"}, {".eml", "mail"},
      {".htm", "web"},    {".xml", "web"},    {".cpp", "code"},   {".h", "code"},
      {".c", "code"},     {".ini", "config"}, {".inf", "config"}, {".pst", "mailbox"},
      {".ost", "mailbox"}, {".mp3", "audio"}, {".mp4", "video"},  {".avi", "video"},
      {".dat", "data"},   {".exe", "binary"}, {".dll", "binary"}};
  return kinds.value(extension.toLower(), QStringLiteral("data"));
}

QIcon attachmentImage(int index) {
  const QStringList& extensions = AttachmentExtensions();
  if (index < 0 || index >= extensions.size()) return QIcon();
  static QHash<int, QIcon> cache;
  auto it = cache.find(index);
  if (it != cache.end()) return *it;

  const QString extension = extensions.at(index);
  QIcon icon;
  // Like a file manager would show it: the theme's icon for the MIME type, when there is one.
  if (QIcon::themeName().size() > 0) {
    const QMimeType mime =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("file") + extension, QMimeDatabase::MatchExtension);
    if (mime.isValid() && !mime.isDefault()) {
      icon = QIcon::fromTheme(mime.iconName());
      if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
    }
  }
  if (icon.isNull())
    icon = QIcon(QStringLiteral(":/filetypes/%1.svg").arg(fileKindForExtension(extension)));
  cache.insert(index, icon);
  return icon;
}

}  // namespace mailvert
