#pragma once
// The preview: subject, sender, recipients and date of the chosen message as labels, its
// attachments with file-type icons, and its body rendered from an MHTML file.
#include <QWidget>
#include <functional>
#include <memory>

#include "export/item_summary.h"
#include "mailbox/records.h"

class QLabel;
class QListWidget;
class QMenu;

namespace mailvert {

class CExplorer1;

class CFormDownView : public QWidget {
  Q_OBJECT
 public:
  explicit CFormDownView(QWidget* parent = nullptr);
  ~CFormDownView() override;

  // Shows the message whose key is the selectedKey of CurrentContents, or the empty state.
  void ShowPreview();
  // Shows `record` (a message of its own, such as an attached one), or the empty state when null.
  void showRecord(std::shared_ptr<ST_OST_FILE> record);
  // The page the body is rendered to: the preview file unless set (a window of its own has its own).
  void setPreviewPath(const QString& path) { previewPath_ = path; }

  // The attachments of the shown message. An attached file opens with the desktop's application for
  // its kind, from a private copy; an attached message opens in a preview window of its own.
  void openAttachment(int row);
  // Saves the attachment of `row` under the name the user chooses; true when saved.
  bool saveAttachmentAs(int row);
  // Saves every attachment into the folder the user chooses; names stay within it and never
  // replace a file there. Returns how many were saved.
  int saveAllAttachments();
  // The menu of the attachment list for `row` (Open, "Save As…", "Save All Attachments…").
  QMenu* attachmentMenu(int row);
  // The windows attached messages opened in.
  QList<QWidget*> messageWindows() const;

  // What "Save As…" and "Save All Attachments…" ask with; tests install their own.
  using FileChooser = std::function<QString(QWidget* owner, const QString& suggestedPath)>;
  using FolderChooser = std::function<QString(QWidget* owner)>;
  void setFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
  void setFolderChooser(FolderChooser chooser) { folderChooser_ = std::move(chooser); }

  QLabel* subjectLabel() const { return subject_; }
  QLabel* fromLabel() const { return from_; }
  QLabel* toLabel() const { return to_; }
  QLabel* ccLabel() const { return cc_; }
  QLabel* dateLabel() const { return date_; }
  QListWidget* attachmentList() const { return attachments_; }
  CExplorer1* browser() const { return browser_; }
  bool firstNavigation() const { return firstNavigation_; }
  // The item shown (read whole), null in the empty state.
  const std::shared_ptr<ST_OST_FILE>& shownRecord() const { return record_; }
  // The fields shown for an item other than e-mail, as (caption, text), in order.
  const QList<std::pair<QString, QString>>& itemFields() const { return itemFieldTexts_; }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void showEmpty();
  void setItemFields(const QList<ItemField>& fields);
  void followViewColours();
  const AttachmentEntry* attachmentAt(int row) const;
  // Writes the attachment of `row` to `path` (its bytes, or an attached message as MSG); the
  // reason when that failed.
  QString writeAttachment(int row, const QString& path) const;
  QString suggestedName(int row) const;

  QLabel* subject_ = nullptr;
  QLabel* from_ = nullptr;
  QLabel* to_ = nullptr;
  QLabel* cc_ = nullptr;
  QLabel* ccCaption_ = nullptr;
  QLabel* date_ = nullptr;
  QList<QWidget*> mailRows_;  // the captions and texts of From and To
  QWidget* itemFields_ = nullptr;
  QList<std::pair<QString, QString>> itemFieldTexts_;
  QListWidget* attachments_ = nullptr;
  CExplorer1* browser_ = nullptr;
  QWidget* bodyFrame_ = nullptr;
  bool firstNavigation_ = true;
  std::shared_ptr<ST_OST_FILE> record_;
  QList<AttachmentEntry> entries_;  // the attachments of record_
  QString previewPath_;
  FileChooser fileChooser_;
  FolderChooser folderChooser_;
  bool syncingPalette_ = false;
};

}  // namespace mailvert
