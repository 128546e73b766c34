#pragma once
// The body view of the preview: an HTML view that shows one local file (the MHTML preview) with
// scripts off and no remote loads. Requests for http, https, ftp and web sockets are blocked, and
// so are file URLs other than the document itself; links the user clicks open in the desktop's
// browser instead of inside the preview.
#include <QMutex>
#include <QStringList>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

class QWebEngineProfile;

namespace mailvert {

class PreviewRequestGuard : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

  void setDocument(const QUrl& url);
  // Every URL refused so far (for diagnostics and tests).
  QStringList blockedUrls() const;

 private:
  mutable QMutex mutex_;
  QUrl document_;
  QStringList blocked_;
};

class CExplorer1 : public QWebEngineView {
  Q_OBJECT
 public:
  explicit CExplorer1(QWidget* parent = nullptr);
  ~CExplorer1() override;

  // Shows the local file at `path`.
  void Navigate(const QString& path);
  // Loads the current document again from disk.
  void Refresh();

  PreviewRequestGuard* requestGuard() const { return guard_; }
  // The profile every preview shares: off the record, scripts off, guarded.
  static QWebEngineProfile* previewProfile();

 private:
  PreviewRequestGuard* guard_ = nullptr;
};

}  // namespace mailvert
