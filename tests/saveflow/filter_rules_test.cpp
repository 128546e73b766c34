#include <gtest/gtest.h>

#include "saveflow/filter_rules.h"

using namespace mailvert;

namespace {

ST_OST_FILE message(const QString& from, const QString& subject, const QString& dateText, const QString& to = "") {
  ST_OST_FILE m;
  m.from = from;
  m.subject = subject;
  m.dateText = dateText;
  m.to = to;
  return m;
}

SaveJob rules(std::initializer_list<ST_FilterInfo> list, bool enabled = true) {
  SaveJob job;
  job.filterEnabled = enabled;
  for (const auto& r : list) job.rules.push_back(r);
  return job;
}

const ST_FilterInfo year2020{"Date", "In Between", "From 01-01-2020 To 31-12-2020"};
const ST_FilterInfo noSpam{"Subject", "Exclude", "spam"};

TEST(MatchRules, OrderDecides) {
  const auto in2019 = message("Ann <ann@x.org>", "hello", "Tue 06/11/2019 10:00 AM");
  const auto in2020 = message("Ann <ann@x.org>", "hello", "Thu 06/11/2020 10:00 AM");
  const auto spam2020 = message("Ann <ann@x.org>", "spam offer", "Thu 06/11/2020 10:00 AM");
  struct Case {
    const char* name;
    SaveJob job;
    ST_OST_FILE msg;
    bool accepted;
  };
  const Case cases[] = {
      {"rules off", rules({{"From", "Include", "nobody"}}, false), in2019, true},
      {"rules on, none listed", rules({}), in2019, true},
      {"include is case-sensitive", rules({{"From", "Include", "smith"}}), message("Ann Smith <a@x>", "", ""), false},
      {"include anywhere in the text", rules({{"From", "Include", "smith"}}), message("x <ann.smith@x>", "", ""), true},
      {"first text rule alone decides (accept)", rules({{"From", "Include", "A"}, {"Subject", "Include", "b"}}),
       message("Ann", "zzz", ""), true},
      {"first text rule alone decides (reject)", rules({{"From", "Include", "A"}, {"Subject", "Include", "b"}}),
       message("bob", "b", ""), false},
      {"date after the text rule is never reached", rules({noSpam, year2020}), in2019, true},
      {"date first: out of range", rules({year2020, noSpam}), in2019, false},
      {"date first: in range but excluded text", rules({year2020, noSpam}), spam2020, false},
      {"date first: in range, text passes", rules({year2020, noSpam}), in2020, true},
      {"two disjoint ranges", rules({{"Date", "In Between", "From 01-01-2019 To 31-12-2019"}, year2020}), in2020, false},
      {"exclude on To", rules({{"To", "Exclude", "boss"}}), message("", "", "", "the boss <b@x>"), false},
      {"unknown field is ignored", rules({{"Body", "Include", "x"}}), in2019, true},
      {"field names compare with case", rules({{"from", "Include", "nobody"}}), in2019, true},
      {"date criteria compare with case", rules({{"Date", "in between", "From 01-01-2030 To 02-01-2030"}}), in2019, true},
      {"date rule without To has no effect", rules({{"Date", "In Between", "From 01-01-2030"}}), in2019, true},
      {"rule dates that do not parse exclude", rules({{"Date", "In Between", "From someday To never"}}), in2020, false},
      {"message without a date is excluded", rules({year2020}), message("", "", "Invalid DateTime"), false},
      {"message with an empty date is excluded", rules({year2020}), message("", "", ""), false},
      {"Date header text", rules({year2020}), message("", "", "Mon, 15 Jun 2020 14:05:00 +0000"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchRules(c.job, c.msg), c.accepted) << c.name;
}

TEST(MatchRules, EqualDatesAcceptThatDayOnly) {
  SaveJob job = rules({{"Date", "In Between", "From 15-03-2021 To 15-03-2021"}});
  EXPECT_FALSE(MatchRules(job, message("", "", "Sun 03/14/2021 23:59 PM")));
  EXPECT_TRUE(MatchRules(job, message("", "", "Mon 03/15/2021 00:00 AM")));
  EXPECT_TRUE(MatchRules(job, message("", "", "Mon 03/15/2021 23:59 PM")));
  EXPECT_FALSE(MatchRules(job, message("", "", "Tue 03/16/2021 00:01 AM")));
}

TEST(DateTexts, MessageDay) {
  const std::pair<QString, QString> cases[] = {
      {"Mon 03/15/2021 14:05 PM", "15-03-2021"},
      {"Mon 03/15/2021 09:30 AM", "15-03-2021"},
      {"Mon, 15 Mar 2021 14:05:00 +0000", "15 Mar 2021"},
      {"Invalid DateTime", "Invalid"},
      {"", ""},
      {"03/15", "-03-15"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MessageDayText(in), out) << in.toStdString();
}

TEST(DateTexts, ReadDayFirst) {
  const std::pair<QString, QDate> cases[] = {
      {"15-03-2021", QDate(2021, 3, 15)}, {"01-02-2021", QDate(2021, 2, 1)}, {"1/2/2021", QDate(2021, 2, 1)},
      {"15.03.2021", QDate(2021, 3, 15)}, {"2021-03-15", QDate(2021, 3, 15)}, {"15 Mar 2021", QDate(2021, 3, 15)},
      {"Mar 15, 2021", QDate(2021, 3, 15)}, {" 15-03-21 ", QDate(2021, 3, 15)}, {"15-03-99", QDate(1999, 3, 15)},
      {"31-02-2021", QDate()},            {"15-13-2021", QDate()},            {"", QDate()},
      {"Invalid", QDate()},               {"15-03-", QDate()},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ParseDateText(in), out) << in.toStdString();
}

TEST(RuleEditor, TextRulesRefuseDuplicatesThenEmptyValues) {
  QList<RuleRow> rows;
  EXPECT_EQ(AddTextRule(rows, "To", "Exclude", "x"), "");
  EXPECT_EQ(AddTextRule(rows, "To", "Exclude", "x"), "The value specified already exist.");
  EXPECT_EQ(AddTextRule(rows, "To", "Include", "x"), "") << "other criteria";
  EXPECT_EQ(AddTextRule(rows, "To", "Exclude", "X"), "") << "values compare with case";
  EXPECT_EQ(AddTextRule(rows, "From", "Exclude", "x"), "") << "other field";
  EXPECT_EQ(AddTextRule(rows, "Subject", "Include", ""), "Please specify value for the criteria in the edit box");
  EXPECT_EQ(rows.size(), 4);
  EXPECT_EQ(rows.last(), (RuleRow{"From", "Exclude", "x"}));
}

TEST(RuleEditor, DateRules) {
  QList<RuleRow> rows;
  EXPECT_EQ(AddDateRule(rows, "Date", QDate(2021, 3, 31), QDate(2021, 3, 1)),
            "'To' date must be greater than 'From' date.");
  EXPECT_TRUE(rows.isEmpty());
  EXPECT_EQ(AddDateRule(rows, "Date", QDate(2021, 3, 1), QDate(2021, 3, 31)), "");
  EXPECT_EQ(rows.last(), (RuleRow{"Date", "In Between", "From 01-03-2021 To 31-03-2021"}));
  EXPECT_EQ(AddDateRule(rows, "Date", QDate(2021, 3, 1), QDate(2021, 3, 31)), "The Date time specified already exist.");
  EXPECT_EQ(AddDateRule(rows, "Date", QDate(2021, 3, 5), QDate(2021, 3, 5)), "") << "equal dates are fine";
  EXPECT_EQ(rows.size(), 2);
}

TEST(RuleEditor, RemoveWhereAndSave) {
  QList<RuleRow> rows = {{"From", "Include", "a"}, {"To", "Include", "b"}, {"Subject", "Include", "c"},
                         {"From", "Exclude", "d"}};
  RemoveRows(rows, {3, 0, 2});
  EXPECT_EQ(rows, (QList<RuleRow>{{"To", "Include", "b"}}));
  RemoveRows(rows, {});
  EXPECT_EQ(rows.size(), 1);

  SaveJob unticked;
  RulesFromRows(unticked, rows, false);
  EXPECT_FALSE(unticked.filterEnabled);
  EXPECT_TRUE(unticked.rules.isEmpty());
  SaveJob ticked;
  RulesFromRows(ticked, rows, true);
  EXPECT_TRUE(ticked.filterEnabled);
  EXPECT_EQ(ticked.rules, (QList<ST_FilterInfo>{{"To", "Include", "b"}}));

  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ControlsForWhere(i)->textControlsVisible);
  EXPECT_TRUE(ControlsForWhere(3)->dateControlsVisible);
  EXPECT_FALSE(ControlsForWhere(3)->textControlsVisible);
  EXPECT_FALSE(ControlsForWhere(-1).has_value());
}

}  // namespace
