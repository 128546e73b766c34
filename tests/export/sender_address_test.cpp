// Where an EML file's sender and recipient addresses come from when the mailbox keeps an Exchange
// address: a small PST written with the store component, converted by mailvert-cli (libpff reads it),
// the EML files read back by Python's email package.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "mapistore/session/session.h"
#include "mapistore/tags.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace mapistore;
using namespace mapistore::tags;

namespace {

constexpr PropTag kRecipientSipUri = makeTag(0x5FE5, PT_UNICODE);
const std::string kExSender = "/o=Org/ou=Exchange Administrative Group/cn=Recipients/cn=sender";
const std::string kExRecipient = "/o=Org/ou=Exchange Administrative Group/cn=Recipients/cn=recipient";

struct Case {
  const char* subject;
  std::map<PropTag, std::string> props;  // envelope properties as the mailbox keeps them
  std::string recipientSip;              // 0x5FE5 of an Exchange recipient, "" for none
  std::string from;                      // From as read back: "name <address>" or "name:;" (no address)
  std::string to;                        // To as read back, "" when not checked
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"known only as sender",
       {{PR_SENDER_NAME, "Only Sender"}, {PR_SENDER_EMAIL_ADDRESS, "only@example.com"}, {PR_SENDER_ADDRTYPE, "SMTP"}},
       "", "Only Sender <only@example.com>", ""},
      {"exchange sender with sender smtp",
       {{PR_SENT_REPRESENTING_NAME, "Ex Person"},
        {PR_SENT_REPRESENTING_EMAIL_ADDRESS, kExSender},
        {PR_SENT_REPRESENTING_ADDRTYPE, "EX"},
        {PR_SENDER_NAME, "Ex Person"},
        {PR_SENDER_EMAIL_ADDRESS, kExSender},
        {PR_SENDER_ADDRTYPE, "EX"},
        {PR_SENDER_SMTP_ADDRESS, "ex@example.com"}},
       "", "Ex Person <ex@example.com>", ""},
      {"exchange sender and recipient named in the headers",
       {{PR_SENT_REPRESENTING_NAME, "Hdr Person"},
        {PR_SENT_REPRESENTING_EMAIL_ADDRESS, kExSender},
        {PR_SENT_REPRESENTING_ADDRTYPE, "EX"},
        {PR_TRANSPORT_MESSAGE_HEADERS,
         "Sender: Hdr Person <hdr@example.com>\r\nTo: Rc Person <rc@example.com>\r\nX-Mailer: test\r\n"}},
       "", "Hdr Person <hdr@example.com>", "Rc Person <rc@example.com>"},
      {"exchange recipient with sip address",
       {{PR_SENT_REPRESENTING_NAME, "Plain"}, {PR_SENT_REPRESENTING_EMAIL_ADDRESS, "plain@example.com"},
        {PR_SENT_REPRESENTING_ADDRTYPE, "SMTP"}},
       "sip:rc@example.com", "Plain <plain@example.com>", "Rc Person <rc@example.com>"},
      {"no address anywhere",
       {{PR_SENT_REPRESENTING_NAME, "Nobody"}, {PR_SENT_REPRESENTING_ADDRTYPE, "NONE"}}, "", "Nobody:;", ""},
  };
  return table;
}

}  // namespace

TEST(SenderAddress, ExchangeAddressesResolveToInternetOnes) {
  const fs::path cli = testpaths::binaryDir() / "src" / "cli" / "mailvert-cli";
  ASSERT_TRUE(fs::exists(cli)) << cli;
  const fs::path dir = testpaths::makeTempDir("sender-address");
  const fs::path pst = dir / "senders.pst";
  {
    auto session = facade::Session::create();
    auto store = session->OpenPstStore(pst.string(), facade::PstFormatUnicode, "Senders", "", facade::PstEncryptNone);
    auto inbox = store->GetTopFolder()->GetSubfolders()->AddFolder("Inbox");
    for (const Case& c : cases()) {
      auto item = inbox->GetItemCollection()->AddItem("IPM.Note");
      item->SetSubject(c.subject);
      item->SetBody("body");
      for (const auto& [tag, value] : c.props) item->SetProperty(tag, value);
      if (!c.to.empty()) {
        item->AddRecipient(1, "Rc Person", kExRecipient, "EX");
        if (!c.recipientSip.empty()) item->message().recipients.back().props.set(kRecipientSipUri, c.recipientSip);
      }
      item->SaveItem();
    }
    session->FinishSession();
  }
  const fs::path out = dir / "out";
  ASSERT_EQ(testpaths::runCommand(testpaths::shellQuote(cli.string()) + " convert " + testpaths::shellQuote(pst.string()) +
                                      " --to eml --out " + testpaths::shellQuote(out.string()) + " > /dev/null 2>&1",
                                  nullptr),
            0);
  std::string listing;
  const int rc = testpaths::runCommand(
      "/usr/bin/python3 -c " +
          testpaths::shellQuote("import email, email.policy, os, sys\n"
                     "def show(h):\n"
                     "    if h is None: return ''\n"
                     "    out = []\n"
                     "    for g in h.groups:\n"
                     "        if g.display_name is not None: out.append(g.display_name + ':;')\n"
                     "        out += ['%s <%s>' % (a.display_name, a.addr_spec) for a in g.addresses]\n"
                     "    return ', '.join(out)\n"
                     "for d, _, fs in os.walk(sys.argv[1]):\n"
                     "    for f in fs:\n"
                     "        m = email.message_from_binary_file(open(os.path.join(d, f), 'rb'), policy=email.policy.default)\n"
                     "        print('%s\\t%s\\t%s' % (m['Subject'], show(m['From']), show(m['To'])))\n") +
          " " + testpaths::shellQuote(out.string()),
      &listing);
  ASSERT_EQ(rc, 0) << listing;
  std::map<std::string, std::pair<std::string, std::string>> read;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    read[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
  }
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.subject);
    ASSERT_TRUE(read.count(c.subject)) << listing;
    EXPECT_EQ(read[c.subject].first, c.from);
    if (!c.to.empty()) {
      EXPECT_EQ(read[c.subject].second, c.to);
    }
  }
  if (!HasFailure()) fs::remove_all(dir);
}
