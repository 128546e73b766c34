#pragma once
// Names of what a conversion writes: the PST file, the export root, the place of every queued
// folder in the output (a PST folder path, a directory below the export root) and the numbered
// message files. Paths are native ("/"); names from the mailbox are made safe
// (mailbox/safe_names.h).
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <utility>
#include <vector>

#include "mailbox/folder_tree.h"
#include "mailbox/records.h"
#include "mailbox/safe_names.h"

namespace mailvert {

// "<savingPath>/NewMailvert.pst", or "<savingPath>/NewMailvert(<n>).pst" with the first n = 1, 2, ...
// under which nothing (file or directory) exists. The saving path is used as given.
QString FreePstPath(const QString& savingPath);

// "<savingPath>/Mailvert".
QString ExportRootPath(const QString& savingPath);

// Where one queued folder goes in the output.
struct OutputFolder {
  QString storePath;         // the PST folder path below the store's top, its parts joined by "\"
  QStringList storeClasses;  // the container class of each part of storePath (empty: mail)
  QString directory;         // the directory below the export root, its safe parts joined by "/"
};

// Gives every queued folder its place in the output, nested as in the mailbox: a folder goes below
// the places of its parents. Each part is the folder's name: without "\" in a PST path, and made
// safe (SafeDirectoryName) in a directory path, so it never leaves the export root. Two different
// folders that would get the same name below one parent (same name, or names equal without regard
// to case or once made safe) are kept apart with " (2)", " (3)", ... A folder met again (the same
// folder handle) gets the place it got before.
class OutputLayout {
 public:
  OutputLayout();
  OutputFolder place(const FolderPath& path);

 private:
  // A folder step is known by its handle; a step without one by its name, except the last step,
  // which is a folder of its own each time.
  using Key = std::pair<FolderHandle, QString>;
  struct Node {
    QString storePath;
    QStringList storeClasses;
    QString directory;
    std::map<Key, int> children;
    UniqueNames storeNames{UniqueNames::Number::AtEnd};
    UniqueNames directoryNames{UniqueNames::Number::AtEnd};
  };
  std::vector<Node> nodes_;
  int unnamedKeys_ = 0;
};

// The places of the folders queued in `queue` (its collectedPaths; a folder without a path stands
// by its name alone), in the order of collectedFolders.
QList<OutputFolder> FolderOutputs(const FolderContents& queue);

// The directory names of folders queued by name alone, in order: the safe name, and for a name
// already handed out (compared without regard to case) the safe name with " (2)", " (3)" and so on.
QList<QString> FolderDirectoryNames(const QList<QString>& collectedFolders);

// Directories below an export root for relative folder paths ("Inbox/Projects"): every part made
// safe, and parts that differ but would name the same directory kept apart with " (2)", ... The
// same relative path always gives the same directory; a path without parts gives "Untitled".
class DirectoryTree {
 public:
  QString directory(const QString& relativePath);

 private:
  QHash<QString, QString> known_;           // relative path -> directory
  QHash<QString, UniqueNames> namesBelow_;  // directory ("" for the root) -> names handed out in it
};

}  // namespace mailvert
