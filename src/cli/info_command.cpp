#include "cli/info_command.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "mailbox/engine_api.h"
#include "mailbox/memory_tree.h"
#include "platform/prompts.h"
#include "platform/safe_text.h"

namespace mailvert::cli {
namespace {

// Message boxes become notes kept for the error line.
class CollectingPrompts : public Prompts {
 public:
  void inform(const QString& text) override { texts.append(text); }
  bool askYesNo(const QString& text) override {
    texts.append(text);
    return false;
  }
  QString joined() const {
    QStringList cleaned;
    for (QString t : texts) {
      t = t.trimmed();
      while (t.endsWith(QLatin1Char(':'))) t.chop(1);
      cleaned.append(t);
    }
    return cleaned.join(QStringLiteral("; "));
  }
  QStringList texts;
};

struct PromptsScope {
  explicit PromptsScope(Prompts* p) { setPrompts(p); }
  ~PromptsScope() { setPrompts(nullptr); }
};

struct FolderInfo {
  QString name;
  int emails = 0;
  QString problem;  // what could not be read of the folder
  std::vector<FolderInfo> folders;
};

FolderInfo Describe(EngineApi& engine, const MemoryTree::Item& item) {
  FolderInfo info;
  info.name = item.text;
  if (item.node) {
    info.problem = item.node->problem;
    if (item.node->folder != nullptr) info.emails = engine.countFolderMessages(item.node->folder);
  }
  for (const auto& child : item.children)
    if (!child->placeholder) info.folders.push_back(Describe(engine, *child));
  return info;
}

void Totals(const FolderInfo& f, int* folders, int* emails, int* problems) {
  for (const FolderInfo& sub : f.folders) {
    ++*folders;
    *emails += sub.emails;
    if (!sub.problem.isEmpty()) ++*problems;
    Totals(sub, folders, emails, problems);
  }
}

QJsonObject ToJson(const FolderInfo& f) {
  QJsonObject o;
  o.insert(QStringLiteral("name"), f.name);
  o.insert(QStringLiteral("emails"), f.emails);
  if (!f.problem.isEmpty()) o.insert(QStringLiteral("problem"), f.problem);
  QJsonArray subs;
  for (const FolderInfo& sub : f.folders) subs.append(ToJson(sub));
  o.insert(QStringLiteral("folders"), subs);
  return o;
}

void PrintTree(QTextStream& out, const FolderInfo& f, int depth) {
  for (const FolderInfo& sub : f.folders) {
    out << QString(depth * 2, QLatin1Char(' ')) << EscapeControls(sub.name) << " (" << sub.emails << ")";
    if (!sub.problem.isEmpty()) out << " -- not read completely: " << EscapeControls(sub.problem);
    out << "\n";
    PrintTree(out, sub, depth + 1);
  }
}

int Fail(const QString& file, const QString& why) {
  QTextStream(stderr) << "mailvert-cli: " << EscapeControls(file) << ": " << EscapeControls(why) << "\n";
  return 2;
}

}  // namespace

int RunInfoCommand(const QStringList& args) {
  bool json = false;
  QString file;
  for (const QString& a : args) {
    if (a == QLatin1String("--json")) {
      json = true;
    } else if (file.isEmpty() && !a.startsWith(QLatin1String("--"))) {
      file = a;
    } else {
      QTextStream(stderr) << "usage: mailvert-cli info FILE [--json]\n";
      return 2;
    }
  }
  if (file.isEmpty()) {
    QTextStream(stderr) << "usage: mailvert-cli info FILE [--json]\n";
    return 2;
  }
  const QFileInfo fileInfo(file);
  if (!fileInfo.exists()) return Fail(file, QStringLiteral("no such file"));
  if (fileInfo.isDir()) return Fail(file, QStringLiteral("is a directory, not a mailbox file"));

  CollectingPrompts collected;
  PromptsScope scope(&collected);
  EngineApi engine;
  MemoryTree tree;
  switch (engine.OpenMailbox(file, tree)) {
    case OpenResult::Opened:
      break;
    case OpenResult::NoEngine:
      return Fail(file, QStringLiteral("the mailbox engine %1 could not be loaded (%2)")
                            .arg(EngineApi::engineLibrary(), collected.joined()));
    case OpenResult::NotAMailbox:
      return Fail(file, QStringLiteral("not a PST or OST mailbox (%1)").arg(collected.joined()));
    case OpenResult::SignatureError:
      return Fail(file, QStringLiteral("the file's signature could not be read (%1)").arg(collected.joined()));
    case OpenResult::OpenFailed:
      return Fail(file, QStringLiteral("the mailbox could not be opened: damaged or unsupported"));
  }
  tree.expandAll(engine);
  const MailboxFormat format = engine.mailboxFormat();
  FolderInfo root;
  if (!tree.topLevel().empty()) root = Describe(engine, *tree.topLevel().front());
  int folders = 0;
  int emails = 0;
  int problems = 0;
  Totals(root, &folders, &emails, &problems);
  const int status = problems > 0 ? 1 : 0;
  engine.close();

  QTextStream out(stdout);
  if (json) {
    QJsonObject o;
    o.insert(QStringLiteral("file"), file);
    QJsonObject f;
    f.insert(QStringLiteral("kind"), format.kind);
    f.insert(QStringLiteral("unicode"), format.unicode);
    f.insert(QStringLiteral("encryption"), format.encryption);
    o.insert(QStringLiteral("format"), f);
    o.insert(QStringLiteral("folders"), ToJson(root).value(QStringLiteral("folders")));
    o.insert(QStringLiteral("folderCount"), folders);
    o.insert(QStringLiteral("emailCount"), emails);
    o.insert(QStringLiteral("foldersNotReadCompletely"), problems);
    out << QJsonDocument(o).toJson(QJsonDocument::Indented);
    return status;
  }
  out << "File: " << EscapeControls(file) << "\n";
  if (format.known) {
    out << "Format: " << format.kind << ", " << (format.unicode ? "Unicode" : "ANSI")
        << (format.largePages ? " (4 KiB pages)" : "") << ", encryption: " << format.encryption << "\n";
  }
  out << "Folders: " << folders << ", e-mails: " << emails << "\n";
  if (problems > 0) out << "Folders not read completely: " << problems << "\n";
  out << "Folder tree (e-mails per folder):\n";
  PrintTree(out, root, 1);
  return status;
}

}  // namespace mailvert::cli
