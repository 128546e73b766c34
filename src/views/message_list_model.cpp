#include "views/message_list_model.h"

#include <QCollator>
#include <limits>
#include <utility>

#include "views/background_release.h"

namespace mailvert {

MessageListModel::MessageListModel(QObject* parent)
    : QAbstractTableModel(parent),
      senderIcon_(QStringLiteral(":/icons/sender.svg")),
      attachmentIcon_(QStringLiteral(":/icons/attachment.svg")),
      calendarIcon_(QStringLiteral(":/icons/calendar.svg")),
      contactIcon_(QStringLiteral(":/icons/contacts.svg")),
      taskIcon_(QStringLiteral(":/icons/tasks.svg")),
      noteIcon_(QStringLiteral(":/icons/notes.svg")),
      journalIcon_(QStringLiteral(":/icons/journal.svg")) {}

const QIcon& MessageListModel::kindIcon(MessageRow::Kind kind) const {
  switch (kind) {
    case MessageRow::Kind::Calendar: return calendarIcon_;
    case MessageRow::Kind::Contact: return contactIcon_;
    case MessageRow::Kind::Task: return taskIcon_;
    case MessageRow::Kind::Note: return noteIcon_;
    case MessageRow::Kind::Journal: return journalIcon_;
    case MessageRow::Kind::Mail: break;
  }
  return senderIcon_;
}

QString MessageListModel::columnTitle(int column) {
  switch (column) {
    case From: return QStringLiteral("From");
    case To: return QStringLiteral("To");
    case Subject: return QStringLiteral("Subject");
    case DateTime: return QStringLiteral("Date Time");
    case Attachment: return QStringLiteral("@Attachment");
    case EmlPath: return QStringLiteral("Eml Path");
    default: return QString();
  }
}

void MessageListModel::rowsForRecords() {
  if (!contents_ || contents_->rows.size() >= contents_->records.size()) return;
  contents_->rows.reserve(contents_->records.size());
  for (qsizetype i = contents_->rows.size(); i < contents_->records.size(); ++i) {
    const std::shared_ptr<ST_OST_FILE>& record = contents_->records.at(i);
    contents_->rows.push_back(record ? MessageRow::fromRecord(*record) : MessageRow());
  }
}

void MessageListModel::setContents(std::shared_ptr<FolderContents> contents) {
  beginResetModel();
  std::shared_ptr<FolderContents> left = std::exchange(contents_, std::move(contents));
  rowsForRecords();
  rows_ = contents_ ? int(contents_->rows.size()) : 0;
  endResetModel();
  if (left != contents_) ReleaseInBackground(std::move(left));
}

int MessageListModel::appendNewRecords() {
  rowsForRecords();
  const int now = contents_ ? int(contents_->rows.size()) : 0;
  if (now <= rows_) return 0;
  const int added = now - rows_;
  beginInsertRows({}, rows_, now - 1);
  rows_ = now;
  endInsertRows();
  return added;
}

const MessageRow* MessageListModel::row(int row) const {
  if (!contents_ || row < 0 || row >= rows_ || row >= contents_->rows.size()) return nullptr;
  return &contents_->rows.at(row);
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !contents_ ? 0 : rows_;
}

int MessageListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}


QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  const MessageRow* r = row(index.row());
  if (!r) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      switch (column) {
        case From: return r->from;
        case To: return r->to;
        case Subject: return r->subject;
        case DateTime: return r->dateText();
        case Attachment: return r->attachments >= 0 ? QString::number(r->attachments) : QString();
        case EmlPath: return r->key();
      }
      break;
    case Qt::DecorationRole:
      if (column == From) return kindIcon(r->kind);
      // Any count other than "0" shows the marker.
      if (column == Attachment && r->attachments != 0) return attachmentIcon_;
      break;
    case SortRole:
      switch (column) {
        case DateTime:
          // A date that does not convert sorts before every real date.
          return r->deliveryTime.valid ? r->deliveryTime.value
                                       : -std::numeric_limits<double>::infinity();
        case Attachment:
          return r->attachments >= 0 ? double(r->attachments) : -std::numeric_limits<double>::infinity();
        case EmlPath: return r->number > 0 ? double(r->number) : -std::numeric_limits<double>::infinity();
        default: return data(index, Qt::DisplayRole);
      }
    case Qt::TextAlignmentRole:
      return int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  return {};
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) return columnTitle(section);
  if (role == Qt::InitialSortOrderRole) return int(Qt::AscendingOrder);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

MessageSortModel::MessageSortModel(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(MessageListModel::SortRole);
  setDynamicSortFilter(false);
}

void MessageSortModel::setFindText(const QString& text) {
  const QString wanted = text.trimmed();
  if (wanted == find_) return;
  find_ = wanted;
  invalidateFilter();
}

bool MessageSortModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (find_.isEmpty()) return true;
  for (int column : {int(MessageListModel::From), int(MessageListModel::Subject)}) {
    const QModelIndex index = sourceModel()->index(sourceRow, column, sourceParent);
    if (index.data(Qt::DisplayRole).toString().contains(find_, Qt::CaseInsensitive)) return true;
  }
  return false;
}

namespace {

QCollator& textCollator() {
  static thread_local QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    c.setNumericMode(true);
    return c;
  }();
  return collator;
}

}  // namespace

void MessageSortModel::sort(int column, Qt::SortOrder order) {
  keys_.clear();
  keysColumn_ = -1;
  QAbstractItemModel* source = sourceModel();
  const bool texts = column == MessageListModel::From || column == MessageListModel::To || column == MessageListModel::Subject;
  if (source && texts) {
    const int rows = source->rowCount();
    keys_.reserve(size_t(rows));
    for (int row = 0; row < rows; ++row)
      // Folded first: not every collation backend honours the case setting in its keys.
      keys_.push_back(textCollator().sortKey(source->index(row, column).data(sortRole()).toString().toLower()));
    keysColumn_ = column;
  }
  QSortFilterProxyModel::sort(column, order);
  keys_.clear();
  keysColumn_ = -1;
}

bool MessageSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  if (keysColumn_ >= 0 && left.column() == keysColumn_ && right.column() == keysColumn_ && left.row() >= 0 &&
      right.row() >= 0 && size_t(left.row()) < keys_.size() && size_t(right.row()) < keys_.size())
    return keys_[size_t(left.row())].compare(keys_[size_t(right.row())]) < 0;
  const QVariant a = left.data(sortRole());
  const QVariant b = right.data(sortRole());
  if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double)
    return a.toDouble() < b.toDouble();
  return textCollator().compare(a.toString(), b.toString()) < 0;
}

}  // namespace mailvert
