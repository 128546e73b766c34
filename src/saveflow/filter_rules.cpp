#include "saveflow/filter_rules.h"

#include <QRegularExpression>
#include <algorithm>

namespace mailvert {

std::optional<WhereControls> ControlsForWhere(int whereIndex) {
  if (whereIndex < 0 || whereIndex > kWhereDateIndex) return std::nullopt;
  WhereControls c;
  c.textControlsVisible = whereIndex != kWhereDateIndex;
  c.dateControlsVisible = whereIndex == kWhereDateIndex;
  return c;
}

QString FormatRuleDate(const QDate& date) { return date.toString(QStringLiteral("dd-MM-yyyy")); }

QString DateRuleValue(const QDate& from, const QDate& to) {
  return QStringLiteral("From ") + FormatRuleDate(from) + QStringLiteral(" To ") + FormatRuleDate(to);
}

namespace {
bool fieldMatches(const RuleRow& row, const QString& whereText) {
  return row.field.startsWith(whereText, Qt::CaseInsensitive);
}
}  // namespace

QString AddTextRule(QList<RuleRow>& rows, const QString& whereText, const QString& criteria, const QString& value) {
  for (const auto& row : rows)
    if (fieldMatches(row, whereText) && row.criteria.compare(criteria, Qt::CaseInsensitive) == 0 &&
        row.value == value)
      return kValueDuplicateMessage;
  if (value.isEmpty()) return kValueMissingMessage;
  rows.push_back({whereText, criteria, value});
  return QString();
}

QString AddDateRule(QList<RuleRow>& rows, const QString& whereText, const QDate& from, const QDate& to) {
  QString first = FormatRuleDate(from);
  QString second = FormatRuleDate(to);
  QString value = QStringLiteral("From ") + first + QStringLiteral(" To ") + second;
  QDate a = ParseDateText(first), b = ParseDateText(second);
  if (a.isValid() && b.isValid() && a > b) return kDateOrderMessage;
  for (const auto& row : rows)
    if (fieldMatches(row, whereText) &&
        row.criteria.compare(QStringLiteral("In Between"), Qt::CaseInsensitive) == 0 && row.value == value)
      return kDateDuplicateMessage;
  rows.push_back({whereText, QStringLiteral("In Between"), value});
  return QString();
}

void RemoveRows(QList<RuleRow>& rows, const QList<int>& selected) {
  QList<int> sorted = selected;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
    if (*it >= 0 && *it < rows.size()) rows.removeAt(*it);
}

void RulesFromRows(SaveJob& job, const QList<RuleRow>& rows, bool conversionRuleTicked) {
  if (!conversionRuleTicked) return;
  job.filterEnabled = true;
  for (const auto& row : rows) job.rules.push_back({row.field, row.criteria, row.value});
}

namespace {

int monthFromName(const QString& name) {
  static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
  QString n = name.toLower();
  if (n.size() < 3) return 0;
  for (int i = 0; i < months.size(); ++i)
    if (n.startsWith(months[i])) return i + 1;
  return 0;
}

int fullYear(const QString& digits) {
  int y = digits.toInt();
  if (digits.size() <= 2) y += y < 30 ? 2000 : 1900;
  return y;
}

}  // namespace

QDate ParseDateText(const QString& input) {
  QString text = input.trimmed();
  if (text.isEmpty()) return QDate();
  static const QRegularExpression dayFirst(QStringLiteral("^(\\d{1,2})[-/.](\\d{1,2})[-/.](\\d{4}|\\d{2})$"));
  static const QRegularExpression iso(QStringLiteral("^(\\d{4})[-/.](\\d{1,2})[-/.](\\d{1,2})$"));
  static const QRegularExpression dayName(
      QStringLiteral("^(\\d{1,2})[ -]([A-Za-z]{3,})\\.?,?[ -](\\d{4}|\\d{2})$"));
  static const QRegularExpression nameDay(QStringLiteral("^([A-Za-z]{3,})\\.? (\\d{1,2}),? (\\d{4}|\\d{2})$"));
  QRegularExpressionMatch m;
  if ((m = dayFirst.match(text)).hasMatch())
    return QDate(fullYear(m.captured(3)), m.captured(2).toInt(), m.captured(1).toInt());
  if ((m = iso.match(text)).hasMatch())
    return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if ((m = dayName.match(text)).hasMatch()) {
    int month = monthFromName(m.captured(2));
    return month ? QDate(fullYear(m.captured(3)), month, m.captured(1).toInt()) : QDate();
  }
  if ((m = nameDay.match(text)).hasMatch()) {
    int month = monthFromName(m.captured(1));
    return month ? QDate(fullYear(m.captured(3)), month, m.captured(2).toInt()) : QDate();
  }
  return QDate();
}

QString MessageDayText(const QString& dateText) {
  QString t = dateText;
  if (t.contains(' ')) {
    t = t.left(t.lastIndexOf(' '));
    if (t.contains(' ')) t = t.left(t.lastIndexOf(' '));
  }
  if (t.contains(' ')) t = t.mid(t.indexOf(' ') + 1);
  int slash = t.indexOf('/');
  if (slash >= 0) {
    QString first = t.left(slash);
    QString rest = t.mid(slash + 1);
    QString second, third;
    int slash2 = rest.indexOf('/');
    if (slash2 >= 0) {
      second = rest.left(slash2);
      third = rest.mid(slash2 + 1);
    } else {
      third = rest;
    }
    t = second + '-' + first + '-' + third;
  }
  return t.trimmed();
}

bool DateRangeExcludes(const QString& value, const QString& dateText) {
  int to = value.indexOf(QStringLiteral("To"));
  if (value.isEmpty() || to < 0) return false;
  QString fromText = value.left(to);
  fromText.remove(QStringLiteral("From"));
  fromText = fromText.trimmed();
  QString toText = value.mid(to + 3).trimmed();
  QDate from = ParseDateText(fromText);
  QDate until = ParseDateText(toText);
  QDate day = ParseDateText(MessageDayText(dateText));
  auto earlierOrEqual = [](const QDate& a, const QDate& b) { return a.isValid() && b.isValid() && a <= b; };
  bool excluded = false;
  if (!earlierOrEqual(from, day)) excluded = true;
  if (!earlierOrEqual(day, until)) excluded = true;
  return excluded;
}

bool MatchRules(const SaveJob& job, const ST_OST_FILE& message) {
  bool dateExcluded = false;
  if (job.filterEnabled && !job.rules.isEmpty()) {
    for (const auto& rule : job.rules) {
      const QString* tested = nullptr;
      if (rule.where == QStringLiteral("From"))
        tested = &message.from;
      else if (rule.where == QStringLiteral("To"))
        tested = &message.to;
      else if (rule.where == QStringLiteral("Subject"))
        tested = &message.subject;
      if (tested) {
        bool found = tested->contains(rule.value, Qt::CaseSensitive);
        if (rule.criteria == QStringLiteral("Exclude")) {
          if (found) return false;
        } else if (!found) {
          return false;
        }
        break;
      }
      if (rule.where == QStringLiteral("Date") && rule.criteria == QStringLiteral("In Between")) {
        if (DateRangeExcludes(rule.value, message.dateText)) dateExcluded = true;
      }
    }
  }
  return !dateExcluded;
}

}  // namespace mailvert
