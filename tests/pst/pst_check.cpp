#include "pst_check.h"

#include <QCryptographicHash>
#include <QFile>

#include "mapistore/tags.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace mapistore;

namespace psttest {

std::string quote(const fs::path& p) {
  std::string s = p.string(), out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run(const std::string& command, std::string* out) { return testpaths::runCommand(command + " 2>/dev/null", out); }

fs::path pstcheckScript() {
  fs::path p = fs::path(MAILVERT_SHARED_DIR) / "tools" / "pstcheck" / "pstcheck.py";
  std::error_code ec;
  return fs::exists(p, ec) ? p : fs::path();
}

CheckResult runPstcheck(const fs::path& file) {
  CheckResult r;
  fs::path script = pstcheckScript();
  if (script.empty()) return r;
  std::string out;
  r.exitCode = run("/usr/bin/python3 " + quote(script) + " --json --max-errors 0 " + quote(file), &out);
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
  r.errors = r.warnings = 0;
  for (const auto& v : doc.array()) {
    QJsonObject f = v.toObject();
    QString sev = f["severity"].toString();
    if (sev == "info") continue;
    (sev == "error" ? r.errors : r.warnings)++;
    r.findings += (sev + " " + f["section"].toString() + " " + f["location"].toString() + " " + f["message"].toString())
                      .toStdString() +
                  "\n";
  }
  return r;
}

QJsonDocument readback(const std::string& mode, const fs::path& target) {
  fs::path script = testpaths::sourceDir() / "tests" / "pst" / "readback.py";
  std::string out;
  run("/usr/bin/python3 " + quote(script) + " " + mode + " " + quote(target), &out);
  return QJsonDocument::fromJson(QByteArray::fromStdString(out));
}

Message mail(const std::string& subject, const std::string& body) {
  Message m;
  m.props.set(tags::PR_MESSAGE_CLASS, std::string("IPM.Note"));
  m.props.set(tags::PR_SUBJECT, subject);
  m.props.set(tags::PR_BODY, body);
  m.props.set(tags::PR_SENDER_NAME, std::string("Sender Name"));
  m.props.set(tags::PR_SENDER_EMAIL_ADDRESS, std::string("sender@example.com"));
  m.props.set(tags::PR_MESSAGE_DELIVERY_TIME, FileTime{133246368000000000ull});  // 2023-03-01
  return m;
}

Recipient recipient(const std::string& name, const std::string& email, int type) {
  Recipient r;
  r.props.set(tags::PR_DISPLAY_NAME, name);
  r.props.set(tags::PR_EMAIL_ADDRESS, email);
  r.props.set(tags::PR_ADDRTYPE, std::string("SMTP"));
  r.props.set(tags::PR_RECIPIENT_TYPE, int32_t(type));
  return r;
}

Attachment bytesAttachment(const std::string& name, const std::string& data) {
  Attachment a;
  a.props.set(tags::PR_ATTACH_LONG_FILENAME, name);
  a.props.set(tags::PR_ATTACH_METHOD, int32_t(1));
  a.data.assign(data.begin(), data.end());
  return a;
}

std::string sha256Hex(const std::string& data) {
  return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256).toHex().toStdString();
}

std::string sha256File(const fs::path& p) {
  QFile f(QString::fromStdString(p.string()));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return h.result().toHex().toStdString();
}

QJsonObject findFolder(const QJsonObject& root, const QString& path) {
  if (root["path"].toString() == path) return root;
  for (const auto& f : root["folders"].toArray()) {
    QJsonObject found = findFolder(f.toObject(), path);
    if (!found.isEmpty()) return found;
  }
  return {};
}

}  // namespace psttest
