#pragma once
// The message list: one row per e-mail of the folder in CurrentContents. Choosing a row asks for
// its preview (UWM_MESSAGE_SELECTED). The column layout (order, widths, shown columns, sort) is
// kept in the settings group "Sample List", per column profile; the header's context menu offers
// the shown columns, "Reset columns" and "Column Profiles".
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "mailbox/records.h"

class QHeaderView;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QTreeView;

namespace mailvert {

class MessageListModel;
class MessageSortModel;

class CFormTopView : public QWidget {
  Q_OBJECT
 public:
  explicit CFormTopView(QWidget* parent = nullptr);
  ~CFormTopView() override;

  void setMainFrame(QObject* frame) { mainFrame_ = frame; }

  // Rebuilds the rows from CurrentContents; when it holds the folder already shown, whose rows are
  // still coming in, adds the new rows.
  void FillMessageList();
  // Shows "Loading N of M items…" while the rows of the folder shown are still coming in.
  QLabel* loadingLabel() const { return loadingLabel_; }

  QTreeView* list() const { return list_; }
  MessageListModel* model() const { return model_; }
  MessageSortModel* sortModel() const { return sort_; }
  // The find box: rows of the open folder by sender or subject (Ctrl+F goes there).
  QLineEdit* findBox() const { return find_; }
  const QString& lastPreviewKey() const { return lastPreviewKey_; }

  // Column profiles: "Default" and "Special".
  static QStringList columnProfiles();
  QString activeProfile() const { return profile_; }
  void switchProfile(const QString& profile);
  void resetColumns();
  // The header's context menu (built fresh each time it is asked for).
  QMenu* buildHeaderMenu(QWidget* parent);
  // Writes the column layout to the settings now (it is also written shortly after each change).
  void saveColumnLayout();

 protected:
  bool event(QEvent* event) override;

 private:
  void onMessageSelected();
  void showLoadingState();
  void loadColumnLayout();
  void applyDefaultLayout();
  void scheduleSave();

  QLabel* banner_ = nullptr;
  QLineEdit* find_ = nullptr;
  QLabel* loadingLabel_ = nullptr;
  bool loadingRows_ = false;
  std::weak_ptr<FolderContents> loadingContents_;
  QTreeView* list_ = nullptr;
  MessageListModel* model_ = nullptr;
  MessageSortModel* sort_ = nullptr;
  QTimer* saveTimer_ = nullptr;
  QPointer<QObject> mainFrame_;
  QString lastPreviewKey_;
  QString profile_;
  bool restoring_ = false;
};

inline const QString kColumnSettingsGroup = QStringLiteral("Sample List");

}  // namespace mailvert
