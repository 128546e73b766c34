#include "cli/convert_command.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <atomic>
#include <optional>
#include <unistd.h>

#include "export/conversion.h"
#include "export/item_writer.h"
#include "export/output_names.h"
#include "mailbox/engine_api.h"
#include "mailbox/memory_tree.h"
#include "platform/prompts.h"
#include "platform/safe_text.h"
#include "platform/work_folder.h"
#include "saveflow/filter_rules.h"
#include "saveflow/folder_pipeline.h"
#include "saveflow/folder_stream.h"

namespace mailvert::cli {

QString ConvertUsage() {
  return QStringLiteral(
      "usage: mailvert-cli convert FILE --to pst|eml|msg --out DIR [--folder PATH]...\n"
      "                            [--rule WHERE:CRITERIA:VALUE]... [--date-from D --date-to D]\n"
      "                            [--all-items | --no-all-items] [--json]\n"
      "  --folder PATH   a folder to convert, its names from the top of the tree joined by '/'\n"
      "                  (as 'info' shows them); repeatable; all folders when none is given\n"
      "  --rule          WHERE is From, To or Subject, CRITERIA Include or Exclude; VALUE is looked\n"
      "                  for anywhere in the field, with case\n"
      "  --date-from/--date-to  a date range (DD-MM-YYYY) the message's day must lie in\n"
      "  Rules apply in the order given: date ranges before the first From/To/Subject rule must\n"
      "  hold, and that first rule alone decides on the text; later rules are not looked at.\n"
      "  --all-items     PST and MSG take every item: calendar, contacts, tasks, notes, ... (the default);\n"
      "                  EML only when asked: contacts as .vcf, calendar and tasks as .ics, others as .msg\n"
      "  --no-all-items  e-mails only (MSG: class IPM.Note); every item left out is logged\n"
      "Exit status: 0 every message written, 1 some not written or not written completely, 2 unusable\n"
      "input, 130 stopped by Ctrl+C (a second Ctrl+C ends at once).\n");
}

namespace {

constexpr int kInterruptedStatus = 130;  // the shell's status for a program ended by SIGINT

// Set by Ctrl+C: the run stops as the Stop command stops it.
std::atomic<bool> interrupted{false};

int Fail(const QString& why) {
  QTextStream(stderr) << "mailvert-cli convert: " << EscapeControls(why) << "\n";
  return 2;
}

int UsageError(const QString& why) {
  QTextStream(stderr) << "mailvert-cli convert: " << why << "\n" << ConvertUsage();
  return 2;
}

// Message boxes of the run: printed as they come, kept for the JSON report.
class CliPrompts : public Prompts {
 public:
  void inform(const QString& text) override {
    texts << text;
    QTextStream(stderr) << "mailvert-cli: " << EscapeControls(text) << "\n";
  }
  bool askYesNo(const QString& text) override {
    texts << text;
    return false;
  }
  QStringList texts;
};

struct PromptsScope {
  explicit PromptsScope(Prompts* p) { setPrompts(p); }
  ~PromptsScope() { setPrompts(nullptr); }
};

// The bar on the terminal: "[#####.....]  512/1024 messages", redrawn at most 10 times a second.
class TerminalProgress : public ProgressSink {
 public:
  explicit TerminalProgress(bool enabled) : enabled_(enabled) { clock_.start(); }
  void setRange(int64_t lo, int64_t hi) override {
    min_ = lo;
    max_ = hi;
  }
  void setPosition(int64_t p) override {
    pos_ = p;
    draw(true);
  }
  void step() override {
    ++pos_;
    draw(pos_ >= max_);
  }
  void setActive(bool active) override {
    active_ = active;
    if (!active) clear();
  }
  // Removes the bar so that a line can be printed; the next step draws it again.
  void clear() {
    if (!enabled_ || !shown_) return;
    QTextStream(stderr) << "\r\033[K";
    shown_ = false;
  }
  void note(const QString& text) {
    if (!enabled_) return;
    clear();
    QTextStream(stderr) << EscapeControls(text);
    shown_ = true;
  }

 private:
  void draw(bool force) {
    if (!enabled_ || !active_) return;
    if (!force && clock_.elapsed() < 100) return;
    clock_.restart();
    if (max_ <= min_) {
      QTextStream(stderr) << "\r" << pos_ << " messages";
      shown_ = true;
      return;
    }
    const int width = 30;
    int64_t span = std::max<int64_t>(1, max_ - min_);
    int filled = int(std::clamp<int64_t>((pos_ - min_) * width / span, 0, width));
    QTextStream(stderr) << "\r[" << QString(filled, QLatin1Char('#')) << QString(width - filled, QLatin1Char('.'))
                        << "] " << pos_ << "/" << max_ << " messages";
    shown_ = true;
  }
  bool enabled_;
  bool active_ = false;
  bool shown_ = false;
  int64_t min_ = 0, max_ = 0, pos_ = 0;
  QElapsedTimer clock_;
};

class CliLog : public ProcessLog {
 public:
  CliLog(bool print, TerminalProgress& bar) : print_(print), bar_(bar) {}
  void AppendLogLine(const QString& text) override {
    QString line = text;
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
    // Printed lines are not kept: a large mailbox's log would grow with it. The JSON report keeps
    // them for its "log" array.
    if (!print_) {
      lines << line;
      return;
    }
    bar_.clear();
    QTextStream out(stdout);
    out << EscapeControls(line) << "\n";
    out.flush();
  }
  void Clear() override { lines.clear(); }
  QStringList lines;  // kept when not printed

 private:
  bool print_;
  TerminalProgress& bar_;
};

struct FolderEntry {
  QString path;  // names from the top of the tree joined by '/'
  QString name;
  FolderHandle handle = nullptr;  // null when the engine could not open the folder
  FolderPath place;               // below the mailbox root: what the output nests by
  QString problem;                // what could not be read of it, or empty
};

void listFolders(const MemoryTree::Item& item, const QString& prefix, const FolderPath& above,
                 QList<FolderEntry>& out) {
  for (const auto& child : item.children) {
    if (child->placeholder) continue;
    QString path = prefix.isEmpty() ? child->text : prefix + QLatin1Char('/') + child->text;
    FolderPath place = above;
    if (child->node) {
      // The top of the personal folders is the output's own top, not a folder in it.
      if (!(above.isEmpty() && child->node->ipmSubtree))
        place.push_back({child->node->name, child->node->containerClass, child->node->folder});
      out.push_back({path, child->node->name, child->node->folder,
                     place.isEmpty() ? FolderPath{{child->node->name, child->node->containerClass, child->node->folder}} : place,
                     child->node->problem});
    }
    listFolders(*child, path, place, out);
  }
}

// The folder a --folder argument names: exactly, else without regard to case when that is unique.
const FolderEntry* findFolder(const QList<FolderEntry>& folders, QString wanted) {
  wanted.replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (wanted.endsWith(QLatin1Char('/'))) wanted.chop(1);
  while (wanted.startsWith(QLatin1Char('/'))) wanted.remove(0, 1);
  for (const auto& f : folders)
    if (f.path == wanted) return &f;
  const FolderEntry* found = nullptr;
  for (const auto& f : folders)
    if (f.path.compare(wanted, Qt::CaseInsensitive) == 0) {
      if (found) return nullptr;
      found = &f;
    }
  return found;
}

QString canonical(const QString& word, const QStringList& choices) {
  for (const auto& c : choices)
    if (c.compare(word, Qt::CaseInsensitive) == 0) return c;
  return QString();
}

// What the command line asks for.
struct ConvertRequest {
  QString file;
  QString outputType;  // "PST", "EML" or "MSG"
  QString out;
  QStringList folderArgs;
  QList<RuleRow> rows;  // the rules in the order given, the date range among them
  bool json = false;
  std::optional<bool> allItems;  // --all-items / --no-all-items; by default on but for EML
};

// parse: the words after "convert" into a request. The exit status when the command ends here
// (usage errors, --help), nothing when the request is complete.
std::optional<int> ParseConvertArgs(const QStringList& args, ConvertRequest& request) {
  QString to, dateFrom, dateTo;
  int datePosition = -1;  // where the date range goes among the rules
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    auto value = [&](QString& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    QString v;
    if (a == QLatin1String("--json")) {
      request.json = true;
    } else if (a == QLatin1String("--all-items") || a == QLatin1String("--no-all-items")) {
      request.allItems = a == QLatin1String("--all-items");
    } else if (a == QLatin1String("--to")) {
      if (!value(to)) return UsageError("--to needs a value");
    } else if (a == QLatin1String("--out")) {
      if (!value(request.out)) return UsageError("--out needs a value");
    } else if (a == QLatin1String("--folder")) {
      if (!value(v)) return UsageError("--folder needs a value");
      request.folderArgs << v;
    } else if (a == QLatin1String("--rule")) {
      if (!value(v)) return UsageError("--rule needs a value");
      int c1 = v.indexOf(QLatin1Char(':'));
      int c2 = c1 < 0 ? -1 : v.indexOf(QLatin1Char(':'), c1 + 1);
      if (c2 < 0) return UsageError(QStringLiteral("--rule %1: expected WHERE:CRITERIA:VALUE").arg(v));
      QString where = canonical(v.left(c1), {"From", "To", "Subject"});
      QString criteria = canonical(v.mid(c1 + 1, c2 - c1 - 1), {"Include", "Exclude"});
      if (where.isEmpty()) return UsageError(QStringLiteral("--rule %1: WHERE is From, To or Subject").arg(v));
      if (criteria.isEmpty()) return UsageError(QStringLiteral("--rule %1: CRITERIA is Include or Exclude").arg(v));
      QString message = AddTextRule(request.rows, where, criteria, v.mid(c2 + 1));
      if (!message.isEmpty()) return UsageError(QStringLiteral("--rule %1: %2").arg(v, message));
    } else if (a == QLatin1String("--date-from") || a == QLatin1String("--date-to")) {
      if (!value(v)) return UsageError(a + " needs a value");
      (a == QLatin1String("--date-from") ? dateFrom : dateTo) = v;
      if (datePosition < 0) datePosition = int(request.rows.size());
    } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      QTextStream(stdout) << ConvertUsage();
      return 0;
    } else if (a.startsWith(QLatin1String("--"))) {
      return UsageError(QStringLiteral("unknown option %1").arg(a));
    } else if (request.file.isEmpty()) {
      request.file = a;
    } else {
      return UsageError(QStringLiteral("more than one mailbox file given"));
    }
  }
  if (request.file.isEmpty()) return UsageError("no mailbox file given");
  request.outputType = canonical(to, {"PST", "EML", "MSG"});
  if (request.outputType.isEmpty()) return UsageError("--to must be pst, eml or msg");
  if (request.out.isEmpty()) return UsageError("--out DIR is required");
  if (!dateFrom.isEmpty() || !dateTo.isEmpty()) {
    if (dateFrom.isEmpty() || dateTo.isEmpty()) return UsageError("--date-from and --date-to go together");
    QDate from = ParseDateText(dateFrom), until = ParseDateText(dateTo);
    if (!from.isValid()) return UsageError(QStringLiteral("--date-from %1 is not a date").arg(dateFrom));
    if (!until.isValid()) return UsageError(QStringLiteral("--date-to %1 is not a date").arg(dateTo));
    QList<RuleRow> dateRow;
    QString message = AddDateRule(dateRow, QStringLiteral("Date"), from, until);
    if (!message.isEmpty()) return UsageError(message);
    request.rows.insert(datePosition, dateRow.front());
  }
  return std::nullopt;
}

// The opened mailbox and the folders the request names, in tree order.
struct Selection {
  std::shared_ptr<EngineApi> engine;
  QList<FolderEntry> folders;
};

// select: opens the mailbox and picks the folders (every folder when none is named). The exit
// status when the input is unusable, nothing when the selection is made.
std::optional<int> SelectFolders(const ConvertRequest& request, Selection& selection) {
  const QString& file = request.file;
  const QFileInfo fileInfo(file);
  if (!fileInfo.exists()) return Fail(file + ": no such file");
  if (fileInfo.isDir()) return Fail(file + ": is a directory, not a mailbox file");
  if (!QDir().mkpath(request.out) || !QFileInfo(request.out).isDir())
    return Fail(request.out + ": the output folder cannot be made");

  selection.engine = std::make_shared<EngineApi>();
  EngineApi& engine = *selection.engine;
  MemoryTree tree;
  switch (engine.OpenMailbox(file, tree)) {
    case OpenResult::Opened: break;
    case OpenResult::NoEngine:
      return Fail(QStringLiteral("the mailbox engine %1 could not be loaded").arg(EngineApi::engineLibrary()));
    case OpenResult::NotAMailbox: return Fail(file + ": not a PST or OST mailbox");
    case OpenResult::SignatureError: return Fail(file + ": the file's signature could not be read");
    case OpenResult::OpenFailed: return Fail(file + ": the mailbox could not be opened: damaged or unsupported");
  }
  tree.expandAll(engine);
  QList<FolderEntry> folders;
  if (!tree.topLevel().empty()) listFolders(*tree.topLevel().front(), QString(), FolderPath(), folders);

  if (request.folderArgs.isEmpty()) {
    selection.folders = folders;
    return std::nullopt;
  }
  QList<FolderEntry>& selected = selection.folders;
  for (const auto& f : request.folderArgs) {
    const FolderEntry* e = findFolder(folders, f);
    if (!e) return Fail(QStringLiteral("%1: no folder \"%2\" (mailvert-cli info lists them)").arg(file, f));
    bool dup = false;
    for (const auto& s : selected) dup = dup || s.handle == e->handle;
    if (!dup) selected << *e;
  }
  // Tree order, parents before children, as the desktop program collects ticked folders.
  std::stable_sort(selected.begin(), selected.end(), [&](const FolderEntry& a, const FolderEntry& b) {
    auto index = [&](const FolderEntry& x) {
      for (int i = 0; i < folders.size(); ++i)
        if (folders[i].handle == x.handle) return i;
      return 0;
    };
    return index(a) < index(b);
  });
  return std::nullopt;
}

// What a run did.
struct RunOutcome {
  ExportResult result;
  QString outputPath;
  int unreadFolders = 0;
  QStringList log;
};

// run: the folders are read in parts on a thread of their own; each part is filtered and written
// while the next is read, so neither a whole folder nor its attachment files are held at once.
RunOutcome RunSelected(const ConvertRequest& request, const Selection& selection) {
  EngineApi& engine = *selection.engine;
  const QList<FolderEntry>& selected = selection.folders;
  SaveJob job;
  RulesFromRows(job, request.rows, !request.rows.isEmpty());
  const bool onTerminal = isatty(STDERR_FILENO) == 1;
  TerminalProgress bar(onTerminal);
  CliLog log(!request.json, bar);

  ConversionContext ctx;
  const bool allItems = request.allItems.value_or(request.outputType != QLatin1String("EML"));
  ctx.target = {request.outputType, request.out, allItems};
  ctx.log = &log;
  ctx.progress = &bar;
  // Ctrl+C acts as the Stop command: the message in hand is finished, the output completed with
  // what it holds. A second Ctrl+C ends the program at once.
  SetInterruptHandler([&ctx] {
    interrupted = true;
    ctx.RequestStop();
  });

  // The bar's range needs every message's type read once more; only worth it when a bar is shown.
  int64_t expected = 0;
  if (onTerminal)
    for (const auto& f : selected) expected += engine.countFolderMessages(f.handle, ItemKinds::Every);
  RunOutcome outcome;
  // Attachments up to this size go from the reader to the writer in memory, not through files.
  constexpr qint64 kHeldAttachmentLimit = 8 * 1024 * 1024;
  engine.setHeldAttachmentLimit(kHeldAttachmentLimit);
  // A part of a folder: small enough that the few parts in flight stay a few megabytes, large
  // enough that handing them over costs nothing.
  EngineApi::PartLimits kPart;
  kPart.records = 64;
  kPart.heldBytes = 8 * 1024 * 1024;
  FolderContents queue;
  FolderPipeline pipeline(queue, job, {request.out, request.outputType, allItems}, {});
  {
    ConversionRun run(ctx);
    run.Begin(expected);
    if (interrupted) ctx.RequestStop();  // before the session existed
    // A save takes every item of a folder, whole; the writers decide what each output holds. The
    // folders are read ahead on a thread of their own, in parts, while the parts before are written.
    FolderStream stream(int(selected.size()), [&](int i, const FolderStream::PartSink& sink, QStringList& problems) {
      const FolderEntry& f = selected[i];
      if (f.handle == nullptr) return true;
      return engine.ReadFolderInParts(f.handle, ReadScope::Whole, ItemKinds::Every, kPart, sink, &problems);
    });
    int current = -1;
    OutputFolder place;
    bool goOn = true;
    while (goOn) {
      if (interrupted) {
        run.AddRecords({});  // logs the stop
        break;
      }
      std::optional<FolderStream::Piece> piece = stream.next();
      if (!piece) break;
      const FolderEntry& f = selected[piece->folder];
      if (piece->folder != current) {
        current = piece->folder;
        bar.note(QStringLiteral("Reading folder %1/%2: %3").arg(current + 1).arg(selected.size()).arg(f.path));
        if (!f.problem.isEmpty()) {
          // A folder the engine cannot read completely is listed, logged and counted, never
          // skipped in silence.
          ++outcome.unreadFolders;
          log.AppendLogLine(QStringLiteral("The folder %1 was not read completely: %2.").arg(f.path, f.problem));
        }
        if (f.handle != nullptr) {
          place = pipeline.BeginFolder(f.name, f.place);
          run.AddFolder(place);
        }
      }
      if (f.handle == nullptr) continue;
      if (piece->part) {
        const QList<std::shared_ptr<ST_OST_FILE>> accepted = pipeline.Accept(*piece->part, place);
        if (!accepted.isEmpty()) goOn = run.AddRecords(accepted);
        FolderPipeline::ReleasePart(*piece->part);
        continue;
      }
      if (!pipeline.EndFolder(f.name, piece->whole, piece->problems)) {
        ++outcome.unreadFolders;
        for (const QString& problem : queue.readProblems) log.AppendLogLine(problem);
      }
      pipeline.ReleaseQueued();
    }
    stream.stop();
    run.End();
  }
  SetInterruptHandler({});
  outcome.result = ctx.result;
  outcome.outputPath = ctx.outputPath;
  outcome.log = log.lines;
  return outcome;
}

// report: the JSON report or the output line; returns the exit status.
int Report(const ConvertRequest& request, const Selection& selection, const RunOutcome& outcome,
           const QStringList& messages) {
  const ExportResult& r = outcome.result;
  const int status = interrupted ? kInterruptedStatus : (r.allWritten() && outcome.unreadFolders == 0) ? 0 : 1;
  if (!request.json) {
    QTextStream(stdout) << "Output: " << EscapeControls(outcome.outputPath) << "\n";
    return status;
  }
  const QList<FolderEntry>& selected = selection.folders;
  const bool pst = request.outputType == QLatin1String("PST");
  QJsonObject o;
  o.insert("file", request.file);
  o.insert("to", request.outputType.toLower());
  o.insert("allItems", request.allItems.value_or(request.outputType != QLatin1String("EML")));
  o.insert("output", outcome.outputPath);
  // Where each folder went: its directory below the output (EML, MSG) or its PST folder path
  // below the store's top (parts joined by "\"); the collection places them the same way.
  OutputLayout layout;
  QJsonArray list;
  for (const auto& folder : selected) {
    const OutputFolder place = layout.place(folder.place);
    QJsonObject f;
    f.insert("path", folder.path);
    f.insert("name", folder.name);
    f.insert(pst ? "pstFolder" : "directory", pst ? place.storePath : place.directory);
    if (!folder.problem.isEmpty()) f.insert("problem", folder.problem);
    list.append(f);
  }
  o.insert("folders", list);
  o.insert("queued", qint64(r.queued));
  o.insert("written", qint64(r.written));
  o.insert("skipped", qint64(r.skipped));
  o.insert("failed", qint64(r.failed));
  o.insert("incomplete", qint64(r.incomplete));
  o.insert("stopped", r.stopped);
  o.insert("aborted", r.aborted);
  if (r.aborted) o.insert("abortReason", r.abortReason);
  o.insert("unreadFolders", outcome.unreadFolders);
  o.insert("log", QJsonArray::fromStringList(outcome.log));
  o.insert("messages", QJsonArray::fromStringList(messages));
  o.insert("exitStatus", status);
  QTextStream(stdout) << QJsonDocument(o).toJson(QJsonDocument::Indented);
  return status;
}

// The engine's work folder goes with the run.
void CloseMailbox(const Selection& selection) {
  if (!selection.engine) return;
  selection.engine->close();
  RemoveWorkRoot();
}

}  // namespace

int RunConvertCommand(const QStringList& args) {
  ConvertRequest request;
  if (auto status = ParseConvertArgs(args, request)) return *status;
  CliPrompts collected;
  PromptsScope scope(&collected);
  Selection selection;
  if (auto status = SelectFolders(request, selection)) return *status;
  const RunOutcome outcome = RunSelected(request, selection);
  CloseMailbox(selection);
  return Report(request, selection, outcome, collected.texts);
}

}  // namespace mailvert::cli
