#include "views/message_list_model.h"

#include <QCollator>
#include <limits>

namespace mailvert {

MessageListModel::MessageListModel(QObject* parent)
    : QAbstractTableModel(parent),
      senderIcon_(QStringLiteral(":/icons/sender.svg")),
      attachmentIcon_(QStringLiteral(":/icons/attachment.svg")) {}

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
  contents_ = std::move(contents);
  endResetModel();
}

std::shared_ptr<ST_OST_FILE> MessageListModel::record(int row) const {
  if (!contents_ || row < 0 || row >= contents_->records.size()) return nullptr;
  return contents_->records.at(row);
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !contents_ ? 0 : int(contents_->records.size());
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
      if (column == From) return senderIcon_;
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

bool MessageSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QVariant a = left.data(sortRole());
  const QVariant b = right.data(sortRole());
  if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double)
    return a.toDouble() < b.toDouble();
  static thread_local QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    c.setNumericMode(true);
    return c;
  }();
  return collator.compare(a.toString(), b.toString()) < 0;
}

}  // namespace mailvert
