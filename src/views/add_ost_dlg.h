#pragma once
// The dialog that asks for the mailbox file to open. "Add" hands the chosen path to the main frame
// (through the `addPath` callback, which stores it and sends UWM_OST_ADDED) and closes.
#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;

namespace mailvert {

class CAddOstFolderDlg : public QDialog {
  Q_OBJECT
 public:
  // Picks a file; returns an empty string when the user chose nothing.
  using FileChooser = std::function<QString(QWidget* owner)>;
  // Called by "Add" with the chosen path, before the dialog closes.
  using AddHandler = std::function<void(const QString& path)>;

  CAddOstFolderDlg(AddHandler addPath, QWidget* parent);

  // The file-open dialog used by "Browse"; tests install their own.
  void setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
  static FileChooser defaultFileChooser();
  static void setDefaultFileChooser(FileChooser chooser);

  // The path as chosen with Browse or typed (or pasted) into the path field.
  QString chosenPath() const;
  QLineEdit* pathEdit() const { return pathEdit_; }
  QPushButton* browseButton() const { return browse_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* cancelButton() const { return cancel_; }

  void onBrowse();
  void onAdd();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AddHandler addPath_;
  FileChooser chooser_;
  QString path_;
  QLineEdit* pathEdit_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Name filters compare without regard to case, so *.OST and *.PST show as well.
inline const QString kMailboxFileFilter = QStringLiteral("Outlook data files (*.ost *.pst);;All files (*)");

}  // namespace mailvert
