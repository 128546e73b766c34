#pragma once
// One save request and its filter rules.
#include <QList>
#include <QString>

namespace mailvert {

// One filter rule: where ("From", "To", "Subject", "Date"), criteria ("Include", "Exclude",
// "In Between") and value texts.
struct ST_FilterInfo {
  QString where;
  QString criteria;
  QString value;
  bool operator==(const ST_FilterInfo&) const = default;
};

struct SaveJob {
  bool filterEnabled = false;  // the rules apply only when set
  QString outputType;          // "PST", "EML" or "MSG"
  QString savingPath;          // the folder the output goes to, as typed or browsed
  // "Include calendar, contacts and tasks": the output takes items of every class, not only e-mails
  // (an EML tree writes contacts as .vcf, calendar items and tasks as .ics, other items as .msg).
  bool allItems = true;
  QList<ST_FilterInfo> rules;  // in row order
};

}  // namespace mailvert
