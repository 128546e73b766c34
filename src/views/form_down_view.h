#pragma once
// The preview: subject, sender, recipients and date of the chosen message as labels, its
// attachments with file-type icons, and its body rendered from an MHTML file.
#include <QWidget>

class QLabel;
class QListWidget;

namespace mailvert {

class CExplorer1;

class CFormDownView : public QWidget {
  Q_OBJECT
 public:
  explicit CFormDownView(QWidget* parent = nullptr);
  ~CFormDownView() override;

  // Shows the message whose key is the selectedKey of CurrentContents, or the empty state.
  void ShowPreview();

  QLabel* subjectLabel() const { return subject_; }
  QLabel* fromLabel() const { return from_; }
  QLabel* toLabel() const { return to_; }
  QLabel* dateLabel() const { return date_; }
  QListWidget* attachmentList() const { return attachments_; }
  CExplorer1* browser() const { return browser_; }
  bool firstNavigation() const { return firstNavigation_; }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void showEmpty();
  void followViewColours();

  QLabel* subject_ = nullptr;
  QLabel* from_ = nullptr;
  QLabel* to_ = nullptr;
  QLabel* date_ = nullptr;
  QListWidget* attachments_ = nullptr;
  CExplorer1* browser_ = nullptr;
  QWidget* bodyFrame_ = nullptr;
  bool firstNavigation_ = true;
  bool syncingPalette_ = false;
};

}  // namespace mailvert
