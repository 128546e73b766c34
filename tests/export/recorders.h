#pragma once
// What the export tests report to: a log, a progress bar and message boxes that record.
#include <QStringList>
#include <functional>
#include <vector>

#include "export/progress.h"
#include "mailbox/records.h"
#include "platform/prompts.h"

namespace exporttest {

struct RecordingLog : mailvert::ProcessLog {
  QStringList lines;
  std::function<void(const QString&)> onLine;  // runs after each line
  void AppendLogLine(const QString& text) override {
    lines << text;
    if (onLine) onLine(text);
  }
  void Clear() override { lines.clear(); }
  // The log as the progress view shows it: pieces joined by CR LF.
  QString text() const { return lines.join(QStringLiteral("\r\n")); }
  int count(const QString& fragment) const {
    int n = 0;
    for (const auto& l : lines) n += l.contains(fragment) ? 1 : 0;
    return n;
  }
};

struct RecordingProgress : mailvert::ProgressSink {
  int64_t minimum = -1, maximum = -1, position = -1, steps = 0;
  std::vector<bool> activity;
  void setRange(int64_t lo, int64_t hi) override {
    minimum = lo;
    maximum = hi;
  }
  void setPosition(int64_t p) override { position = p; }
  void step() override { ++steps; }
  void setActive(bool a) override { activity.push_back(a); }
};

struct RecordingPrompts : mailvert::Prompts {
  QStringList informed;
  bool answer = false;
  RecordingPrompts() { mailvert::setPrompts(this); }
  ~RecordingPrompts() override { mailvert::setPrompts(nullptr); }
  void inform(const QString& text) override { informed << text; }
  bool askYesNo(const QString&) override { return answer; }
};

// A plain e-mail record queued under `folder`.
inline std::shared_ptr<mailvert::ST_OST_FILE> mail(const QString& subject, const QString& folder = "Inbox",
                                                   const QString& messageClass = "IPM.Note") {
  auto r = std::make_shared<mailvert::ST_OST_FILE>();
  r->subject = subject;
  r->fileFolder = folder;
  r->storeFolder = folder;
  r->messageClass = messageClass;
  r->from = "Ann Smith <ann@example.com>";
  r->senderName = "Ann Smith";
  r->senderAddress = "ann@example.com";
  r->senderAddressType = "SMTP";
  r->to = "Bob Jones <bob@example.com>";
  mailvert::RecipientEntry bob;
  bob.type = 1;
  bob.displayName = "Bob Jones";
  bob.emailAddress = "bob@example.com";
  bob.addressType = "SMTP";
  r->recipients = {bob};
  r->body = "Hello " + subject;
  r->bodyIsHtml = 0;
  r->deliveryTime = {44270.5, true};
  r->submitTime = {44270.25, true};
  return r;
}

}  // namespace exporttest
