#pragma once
// Filter rules of a save: the rule editor's checks, the per-message rule test and the date-range
// test. The rule editor's widgets live in the save dialog; this is the logic behind them.
#include <QDate>
#include <QList>
#include <QString>
#include <optional>

#include "mailbox/records.h"
#include "saveflow/save_job.h"

namespace mailvert {

// Texts of the rule editor's message boxes.
inline const QString kDateOrderMessage = QStringLiteral("'To' date must be greater than 'From' date.");
inline const QString kDateDuplicateMessage = QStringLiteral("The Date time specified already exist.");
inline const QString kValueDuplicateMessage = QStringLiteral("The value specified already exist.");
inline const QString kValueMissingMessage = QStringLiteral("Please specify value for the criteria in the edit box");

// The Where list's entries, in order.
inline const QStringList kWhereEntries = {QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("Subject"),
                                          QStringLiteral("Date")};
constexpr int kWhereDateIndex = 3;

// One row of the rule list: "Field(s)", "Criteria", "Value".
struct RuleRow {
  QString field;
  QString criteria;
  QString value;
  bool operator==(const RuleRow&) const = default;
};

// Which controls the Where selection shows: the Include/Exclude list and value box for From, To and
// Subject; the two date pickers and their labels for Date. Nothing changes without a selection.
struct WhereControls {
  bool textControlsVisible = true;
  bool dateControlsVisible = false;
};
std::optional<WhereControls> ControlsForWhere(int whereIndex);

// A date as the rules write it: "%d-%m-%Y" (two-digit day and month, four-digit year).
QString FormatRuleDate(const QDate& date);
// The value of a date rule: "From <first> To <second>".
QString DateRuleValue(const QDate& from, const QDate& to);

// Add for From, To or Subject: the message to show, or an empty text when the row was appended.
QString AddTextRule(QList<RuleRow>& rows, const QString& whereText, const QString& criteria, const QString& value);
// Add for Date, from the two pickers' dates: the message to show, or empty when appended.
QString AddDateRule(QList<RuleRow>& rows, const QString& whereText, const QDate& from, const QDate& to);
// Remove: deletes every selected row (indexes into `rows`, any order).
void RemoveRows(QList<RuleRow>& rows, const QList<int>& selected);
// Save: when the "Conversion Rule" box is ticked, one rule per row in order and filterEnabled set.
void RulesFromRows(SaveJob& job, const QList<RuleRow>& rows, bool conversionRuleTicked);

// The date texts of the rules and of the messages, read day first: "15-03-2021", "15/03/2021",
// "15.03.2021", "2021-03-15", "15 Mar 2021", "Mar 15, 2021". An invalid QDate when not a date.
QDate ParseDateText(const QString& text);
// The day of a message's date text: 'Mon 03/15/2021 14:05 PM' becomes '15-03-2021'.
QString MessageDayText(const QString& dateText);
// True when one "In Between" rule value excludes the message with `dateText`. A value without
// "To" has no effect; dates that do not parse exclude.
bool DateRangeExcludes(const QString& ruleValue, const QString& dateText);

// Accept (true) or reject. The rules are taken in order: every "In Between" date rule before the
// first From/To/Subject rule must hold; the first From/To/Subject rule alone decides the text
// condition (case-sensitive substring search) and ends the walk.
bool MatchRules(const SaveJob& job, const ST_OST_FILE& message);

}  // namespace mailvert
