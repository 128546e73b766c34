/*
 * Computes output names: a free PST file name, the export root, and the nested places of queued
 * folders. OutputLayout keeps a tree of nodes in a vector, with node 0 as the root. place walks a
 * path step by step, reusing a child whose key is known and otherwise claiming unique store and
 * directory names in the parent. FolderOutputs and FolderDirectoryNames each build a fresh layout,
 * so numbering restarts per call. DirectoryTree does the same for slash-separated relative paths,
 * caching every prefix.
 */
#include "export/output_names.h"

#include <QFileInfo>

namespace mailvert {

QString FreePstPath(const QString& savingPath) {
  QString candidate = savingPath + QStringLiteral("/NewMailvert.pst");
  // A dangling symbolic link counts as taken: exists() follows the link and reports false, but
  // isSymLink() catches it.
  for (qint64 n = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
    candidate = savingPath + QStringLiteral("/NewMailvert(%1).pst").arg(n);
  return candidate;
}

QString ExportRootPath(const QString& savingPath) { return savingPath + QStringLiteral("/Mailvert"); }

namespace {

const QString kUntitled = QStringLiteral("Untitled");

// A folder name as one part of a PST folder path: the path separator cannot be part of a name.
QString storeName(QString name) {
  // Backslash separates PST path parts, so "A\B" becomes "A_B". A name that trims to nothing
  // becomes "Untitled".
  name.replace(QLatin1Char('\\'), QLatin1Char('_'));
  name = name.trimmed();
  return name.isEmpty() ? kUntitled : name;
}

}  // namespace

// Starts with one root node with empty paths, so index 0 is the parent of every top-level folder.
OutputLayout::OutputLayout() : nodes_(1) {}

OutputFolder OutputLayout::place(const FolderPath& path) {
  FolderPath steps = path;
  if (steps.isEmpty()) steps.push_back(FolderStep{kUntitled, QString(), nullptr});
  int at = 0;
  for (int i = 0; i < steps.size(); ++i) {
    const FolderStep& step = steps[i];
    Key key{step.folder, QString()};
    // A handle-less parent step is keyed by its name, so two paths through an unnamed "Inbox"
    // share it. A handle-less last step gets a fresh key ("#1", "#2", ...) and so always a new
    // folder.
    if (!step.folder)
      key.second = i + 1 < steps.size() ? QStringLiteral("name:") + step.name
                                        : QStringLiteral("#%1").arg(++unnamedKeys_);
    auto found = nodes_[at].children.find(key);
    if (found != nodes_[at].children.end()) {
      at = found->second;
      continue;
    }
    Node child;
    Node& parent = nodes_[at];
    // Store names and directory names are claimed in separate sets, so a clash in one does not
    // number the other.
    const QString part = parent.storeNames.claim(storeName(step.name));
    const QString dir = parent.directoryNames.claim(SafeDirectoryName(step.name));
    child.storePath = parent.storePath.isEmpty() ? part : parent.storePath + QLatin1Char('\\') + part;
    child.storeClasses = parent.storeClasses;
    child.storeClasses << step.containerClass;
    child.directory = parent.directory.isEmpty() ? dir : parent.directory + QLatin1Char('/') + dir;
    // The index is taken before push_back, which may reallocate nodes_ and leave `parent`
    // dangling.
    const int index = int(nodes_.size());
    parent.children.emplace(key, index);
    nodes_.push_back(std::move(child));  // `parent` is not used after this
    at = index;
  }
  const Node& node = nodes_[at];
  return OutputFolder{node.storePath, node.storeClasses, node.directory};
}

QList<OutputFolder> FolderOutputs(const FolderContents& queue) {
  OutputLayout layout;
  QList<OutputFolder> out;
  for (int i = 0; i < queue.collectedFolders.size(); ++i) {
    // A folder with a missing or empty path is placed as a single handle-less last step, so it
    // always gets a place of its own.
    const FolderPath path = i < queue.collectedPaths.size() && !queue.collectedPaths[i].isEmpty()
                                ? queue.collectedPaths[i]
                                : FolderPath{FolderStep{queue.collectedFolders[i], QString(), nullptr}};
    out.push_back(layout.place(path));
  }
  return out;
}

QList<QString> FolderDirectoryNames(const QList<QString>& collectedFolders) {
  OutputLayout layout;
  QList<QString> out;
  for (const auto& f : collectedFolders) out.push_back(layout.place({FolderStep{f, QString(), nullptr}}).directory);
  return out;
}

QString DirectoryTree::directory(const QString& relativePath) {
  // A path seen before returns its cached directory, so the same path keeps the same directory.
  if (auto it = known_.constFind(relativePath); it != known_.constEnd()) return it.value();
  QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // A path with no parts, such as "" or "/", still maps to one directory below the root.
  if (parts.isEmpty()) parts << QString();
  QString prefix, dir;
  for (const QString& part : parts) {
    // Prefixes carry a leading slash: "Inbox/Projects" visits "/Inbox" then "/Inbox/Projects", so
    // "Inbox//Projects" shares the same prefixes.
    prefix += QLatin1Char('/') + part;
    auto it = known_.constFind(prefix);
    if (it == known_.constEnd()) {
      const QString name = namesBelow_[dir].claim(SafeDirectoryName(part));
      it = known_.insert(prefix, dir.isEmpty() ? name : dir + QLatin1Char('/') + name);
    }
    dir = it.value();
  }
  // The exact input is cached too, so a variant spelling hits the first lookup next time.
  known_.insert(relativePath, dir);
  return dir;
}

}  // namespace mailvert
