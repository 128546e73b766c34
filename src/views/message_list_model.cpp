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

const QIcon& MessageListModel::kindIcon(const QString& messageClass) const {
  auto is = [&messageClass](const char* prefix) {
    const QLatin1String p(prefix);
    return messageClass.compare(p, Qt::CaseInsensitive) == 0 ||
           (messageClass.startsWith(p, Qt::CaseInsensitive) && messageClass.size() > p.size() &&
            messageClass.at(p.size()) == QLatin1Char('.'));
  };
  if (is("IPM.Appointment") || is("IPM.Schedule.Meeting") || is("IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}"))
    return calendarIcon_;
  if (is("IPM.Contact") || is("IPM.DistList")) return contactIcon_;
  if (is("IPM.Task") || is("IPM.TaskRequest")) return taskIcon_;
  if (is("IPM.StickyNote")) return noteIcon_;
  if (is("IPM.Activity")) return journalIcon_;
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

void MessageListModel::setContents(std::shared_ptr<FolderContents> contents) {
  beginResetModel();
  std::shared_ptr<FolderContents> left = std::exchange(contents_, std::move(contents));
  rows_ = contents_ ? int(contents_->records.size()) : 0;
  endResetModel();
  if (left != contents_) ReleaseInBackground(std::move(left));
}

int MessageListModel::appendNewRecords() {
  const int now = contents_ ? int(contents_->records.size()) : 0;
  if (now <= rows_) return 0;
  const int added = now - rows_;
  beginInsertRows({}, rows_, now - 1);
  rows_ = now;
  endInsertRows();
  return added;
}

std::shared_ptr<ST_OST_FILE> MessageListModel::record(int row) const {
  if (!contents_ || row < 0 || row >= rows_) return nullptr;
  return contents_->records.at(row);
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !contents_ ? 0 : rows_;
}

int MessageListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

namespace {

// Decimal text as a number; text that is not a whole number sorts before every number.
double numberOrLowest(const QString& text) {
  bool ok = false;
  const qlonglong value = text.trimmed().toLongLong(&ok);
  return ok ? double(value) : -std::numeric_limits<double>::infinity();
}

}  // namespace

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  const std::shared_ptr<ST_OST_FILE> r = record(index.row());
  if (!r) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      switch (column) {
        case From: return r->from;
        case To: return r->to;
        case Subject: return r->subject;
        case DateTime: return r->dateText;
        case Attachment: return r->attachmentCount;
        case EmlPath: return r->number;
      }
      break;
    case Qt::DecorationRole:
      if (column == From) return kindIcon(r->messageClass);
      // The test is on the text: any count other than "0" shows the marker.
      if (column == Attachment && r->attachmentCount != QLatin1String("0")) return attachmentIcon_;
      break;
    case SortRole:
      switch (column) {
        case DateTime:
          // A date that does not convert sorts before every real date.
          return r->deliveryTime.valid ? r->deliveryTime.value
                                       : -std::numeric_limits<double>::infinity();
        case Attachment: return numberOrLowest(r->attachmentCount);
        case EmlPath: return numberOrLowest(r->number);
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
