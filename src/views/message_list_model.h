#pragma once
// The rows of the message list: one per row of a FolderContents (a record of it is shown through
// a row made of it), in folder order.
#include <QAbstractTableModel>
#include <QCollator>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <memory>
#include <vector>

#include "mailbox/records.h"

namespace mailvert {

class MessageListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { From = 0, To, Subject, DateTime, Attachment, EmlPath, ColumnCount };
  // The value a column sorts by: dates by their time, counts and keys as numbers, texts as texts.
  static constexpr int SortRole = Qt::UserRole + 1;

  explicit MessageListModel(QObject* parent = nullptr);

  // Replaces every row with the rows of `contents` (null: no rows). The contents shown before
  // are let go of on a worker thread.
  void setContents(std::shared_ptr<FolderContents> contents);
  // Adds the rows that joined the contents since they were last counted; returns how many.
  int appendNewRecords();
  const std::shared_ptr<FolderContents>& contents() const { return contents_; }
  // Row `row` in folder order; null when there is none.
  const MessageRow* row(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  static QString columnTitle(int column);
  // The icon of a row's kind by its message class: e-mail (the sender marker), appointment and
  // meeting, contact and distribution list, task, note, journal entry.
  const QIcon& kindIcon(const QString& messageClass) const { return kindIcon(MessageRow::kindOf(messageClass)); }
  const QIcon& kindIcon(MessageRow::Kind kind) const;

 private:
  // Rows for the records that have none yet (contents read whole, not as rows).
  void rowsForRecords();

  std::shared_ptr<FolderContents> contents_;
  int rows_ = 0;  // the records of contents_ the rows show (more may have joined since)
  QIcon senderIcon_;
  QIcon attachmentIcon_;
  QIcon calendarIcon_;
  QIcon contactIcon_;
  QIcon taskIcon_;
  QIcon noteIcon_;
  QIcon journalIcon_;
};

// Sorts by MessageListModel::SortRole: numbers numerically, texts without regard to case and by
// the locale; equal rows keep their folder order.
class MessageSortModel : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit MessageSortModel(QObject* parent = nullptr);
  // Keeps only the rows whose sender or subject contains `text` (any case); empty keeps all.
  void setFindText(const QString& text);
  const QString& findText() const { return find_; }
  // Sorts as the base class does; a column of texts is compared by collation keys made once per
  // row, so that a hundred thousand rows sort in a fraction of a second.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  QString find_;
  int keysColumn_ = -1;  // the column `keys_` holds the collation keys of, by source row
  std::vector<QCollatorSortKey> keys_;
};

}  // namespace mailvert
