/*
 * Shows a message file in a web view that cannot reach the network or other local files. All views
 * share one off-the-record profile with scripts, plugins and prefetching turned off. Each view's
 * page opens http, https and mailto link clicks outside the view and refuses pop-ups and
 * subframes. A per-page interceptor blocks remote schemes and any file URL other than the document
 * Navigate set, and records what it blocked. Navigate sets that document before loading; otherwise
 * the file itself would be refused.
 */
#include "views/explorer.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "platform/prompts.h"

namespace mailvert {
namespace {

class PreviewPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    // A link click never navigates the preview; only the three outside schemes are passed on.
    if (type == NavigationTypeLinkClicked) {
      const QString scheme = url.scheme().toLower();
      if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
          scheme == QLatin1String("mailto"))
        prompts().openUrl(url);
      return false;  // the preview keeps showing the message
    }
    if (!isMainFrame) return false;  // no frames loading other documents
    // Only typed, reload and other main-frame loads go ahead; form submissions and history moves,
    // for example, are refused.
    return type == NavigationTypeTyped || type == NavigationTypeReload || type == NavigationTypeOther;
  }
  // Returning null means the page opens no new window.
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  // The empty override drops page console output.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

bool isRemoteScheme(const QString& scheme) {
  static const QStringList remote = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
                                     QStringLiteral("ws"), QStringLiteral("wss")};
  // The list is lowercase, so callers lowercase the scheme first.
  return remote.contains(scheme);
}

}  // namespace

void PreviewRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  const QString scheme = url.scheme().toLower();
  // The same mutex guards document_ and blocked_ in setDocument and blockedUrls.
  QMutexLocker lock(&mutex_);
  bool refuse = isRemoteScheme(scheme);
  // Dropping the fragment lets "mail.html#part2" match the document "mail.html"; any other file
  // URL is refused.
  if (scheme == QLatin1String("file") && url.adjusted(QUrl::RemoveFragment) != document_) refuse = true;
  if (refuse) {
    info.block(true);
    // The record stops at 1000 entries, so a page with many blocked requests cannot grow it
    // without end.
    if (blocked_.size() < 1000) blocked_.append(url.toString());
  }
}

void PreviewRequestGuard::setDocument(const QUrl& url) {
  QMutexLocker lock(&mutex_);
  document_ = url;
}

QStringList PreviewRequestGuard::blockedUrls() const {
  QMutexLocker lock(&mutex_);
  // The copy is taken under the lock, so the caller's list cannot change underneath it.
  return blocked_;
}

QWebEngineProfile* CExplorer1::previewProfile() {
  static QWebEngineProfile* profile = [] {
    // A profile built without a storage name is off the record, and the application object owns
    // it.
    auto* p = new QWebEngineProfile(QCoreApplication::instance());  // off the record
    p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    p->setSpellCheckEnabled(false);
    QWebEngineSettings* s = p->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // Images still load, but remote ones are stopped by the interceptor.
    s->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    // Mail that names no font reads in the desktop's sans-serif face.
    s->setFontFamily(QWebEngineSettings::StandardFont, QStringLiteral("DejaVu Sans"));
    s->setFontFamily(QWebEngineSettings::SansSerifFont, QStringLiteral("DejaVu Sans"));
    s->setFontFamily(QWebEngineSettings::SerifFont, QStringLiteral("DejaVu Serif"));
    s->setFontFamily(QWebEngineSettings::FixedFont, QStringLiteral("DejaVu Sans Mono"));
    return p;
  }();
  return profile;
}

CExplorer1::CExplorer1(QWidget* parent) : QWebEngineView(parent) {
  setObjectName(QStringLiteral("browser1012"));
  setContextMenuPolicy(Qt::NoContextMenu);
  auto* page = new PreviewPage(previewProfile(), this);
  // Each page has its own guard (and goes before it); the profile is shared.
  guard_ = new PreviewRequestGuard(page);
  // Every request from this page passes through its own guard.
  page->setUrlRequestInterceptor(guard_);
  setPage(page);
  page->setBackgroundColor(Qt::white);
}

CExplorer1::~CExplorer1() = default;

void CExplorer1::Navigate(const QString& path) {
  const QUrl url = QUrl::fromLocalFile(path);
  guard_->setDocument(url);
  load(url);
}

// A reload keeps the document the guard allows, so the file loads again.
void CExplorer1::Refresh() { reload(); }

}  // namespace mailvert
