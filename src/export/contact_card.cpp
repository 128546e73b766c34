/*
 * Turns a contact item's stored properties into vCard text. ItemFields reads the values and a
 * VCard collects them in order. The fields added are the display name (with fallbacks), the name
 * parts, organisation and title, up to three e-mail addresses, a fixed table of phone numbers, and
 * work, home and other addresses. After those come web pages, instant messaging, birthday and
 * anniversary, categories, a photo taken from an attachment, and the note.
 */
#include "export/contact_card.h"

#include <QFile>

#include "export/item_fields.h"
#include "export/vcard.h"

namespace mailvert {

namespace {

// Contact properties ([MS-OXOCNTC]): ordinary ids and PSETID_Address numbers.
enum : std::uint16_t {
  kDisplayName = 0x3001,
  kGeneration = 0x3A05,
  kGivenName = 0x3A06,
  kBusinessPhone = 0x3A08,
  kHomePhone = 0x3A09,
  kSurname = 0x3A11,
  kCompany = 0x3A16,
  kTitle = 0x3A17,
  kDepartment = 0x3A18,
  kPrimaryPhone = 0x3A1A,
  kBusinessPhone2 = 0x3A1B,
  kMobilePhone = 0x3A1C,
  kCarPhone = 0x3A1E,
  kOtherPhone = 0x3A1F,
  kPager = 0x3A21,
  kBusinessFax = 0x3A24,
  kHomeFax = 0x3A25,
  kCountry = 0x3A26,
  kLocality = 0x3A27,
  kStateOrProvince = 0x3A28,
  kStreetAddress = 0x3A29,
  kPostalCode = 0x3A2A,
  kPostOfficeBox = 0x3A2B,
  kAssistantPhone = 0x3A2E,
  kHomePhone2 = 0x3A2F,
  kWeddingAnniversary = 0x3A41,
  kBirthday = 0x3A42,
  kMiddleName = 0x3A44,
  kPrefix = 0x3A45,
  kPersonalHomePage = 0x3A50,
  kBusinessHomePage = 0x3A51,
  kHomeCity = 0x3A59,
  kHomeCountry = 0x3A5A,
  kHomePostalCode = 0x3A5B,
  kHomeState = 0x3A5C,
  kHomeStreet = 0x3A5D,
  kHomePoBox = 0x3A5E,
  kOtherCity = 0x3A5F,
  kOtherCountry = 0x3A60,
  kOtherPostalCode = 0x3A61,
  kOtherState = 0x3A62,
  kOtherStreet = 0x3A63,
  kOtherPoBox = 0x3A64,
  kNickname = 0x3A4F,
  kBody = 0x1000,
  kSubject = 0x0037,
};
enum : std::uint32_t {
  kFileUnder = 0x8005,
  kWorkStreet = 0x8045,
  kWorkCity = 0x8046,
  kWorkState = 0x8047,
  kWorkPostalCode = 0x8048,
  kWorkCountry = 0x8049,
  kWorkPoBox = 0x804A,
  kInstantMessaging = 0x8062,
  kEmail1DisplayName = 0x8080,
  kEmail1AddressType = 0x8082,
  kEmail1Address = 0x8083,
  kEmail1OriginalDisplayName = 0x8084,
  kHtml = 0x802B,
};

// The SMTP address of e-mail slot `n` (0, 1, 2): its address when that is an SMTP one, else the
// original display name when that is an address (Exchange contacts keep it there).
QString emailAddress(const ItemFields& f, int n) {
  // Each e-mail slot's properties sit 0x10 apart, each at the same offset from its display name.
  // For example, n = 1 gives base 0x8090, so its address is read at 0x8090 + 3 = 0x8093.
  const std::uint32_t base = kEmail1DisplayName + 0x10 * std::uint32_t(n);
  const QString type = f.text(propsets::Address(), base + (kEmail1AddressType - kEmail1DisplayName));
  const QString address = f.text(propsets::Address(), base + (kEmail1Address - kEmail1DisplayName));
  // A missing address type counts as SMTP, and the type comparison ignores case.
  if (!address.isEmpty() && (type.isEmpty() || type.compare(QLatin1String("SMTP"), Qt::CaseInsensitive) == 0))
    return address;
  const QString original = f.text(propsets::Address(), base + (kEmail1OriginalDisplayName - kEmail1DisplayName));
  // The original display name is used only when it looks like a bare address: it holds '@' and no
  // space.
  if (original.contains(QLatin1Char('@')) && !original.contains(QLatin1Char(' '))) return original;
  // Last resort: a non-SMTP address is still kept when it contains '@'; otherwise the slot yields
  // an empty string.
  return address.contains(QLatin1Char('@')) ? address : QString();
}

QString isoDate(const std::optional<QDateTime>& t) {
  // Outlook keeps these dates at local midnight stored as UTC; the date of the nearest midnight is
  // the one meant, whatever the zone it was stored in.
  if (!t) return {};
  // Adding twelve hours moves a value just before or after midnight onto the intended day. For
  // example, 22:00 on the 13th becomes 10:00 on the 14th, and 01:00 on the 14th becomes 13:00 on
  // the 14th; both print as the 14th.
  return t->addSecs(12 * 3600).date().toString(QStringLiteral("yyyyMMdd"));
}

}  // namespace

// The match ignores case and accepts subclasses only after a dot, so "IPM.Contact.Custom" matches
// but "IPM.ContactX" does not.
bool IsContactClass(const QString& messageClass) {
  return messageClass.compare(QLatin1String("IPM.Contact"), Qt::CaseInsensitive) == 0 ||
         messageClass.startsWith(QLatin1String("IPM.Contact."), Qt::CaseInsensitive);
}

QByteArray ContactVCard(const ST_OST_FILE& record) {
  const ItemFields f(record.properties);
  VCard card;
  const QString given = f.text(kGivenName), surname = f.text(kSurname), middle = f.text(kMiddleName);
  QString fn = f.text(kDisplayName);
  // simplified() collapses the extra spaces left by empty parts. For example, given "Ann" and
  // surname "Lee" with the other parts empty gives "Ann Lee".
  if (fn.isEmpty()) fn = QStringList{f.text(kPrefix), given, middle, surname, f.text(kGeneration)}.join(QLatin1Char(' ')).simplified();
  if (fn.isEmpty()) fn = f.text(propsets::Address(), kFileUnder);
  if (fn.isEmpty()) fn = f.text(kSubject);
  if (fn.isEmpty()) fn = record.subject.trimmed();
  if (fn.isEmpty()) fn = f.text(kCompany);
  if (fn.isEmpty()) fn = emailAddress(f, 0);
  card.addRequiredText("FN", fn);
  card.addStructured("N", {surname, given, middle, f.text(kPrefix), f.text(kGeneration)});
  card.addText("NICKNAME", f.text(kNickname));
  const QString company = f.text(kCompany), department = f.text(kDepartment);
  // ORG gets a second, department component only when the department is non-empty.
  if (!company.isEmpty() || !department.isEmpty())
    card.addStructured("ORG", department.isEmpty() ? QStringList{company} : QStringList{company, department});
  card.addText("TITLE", f.text(kTitle));

  for (int n = 0; n < 3; ++n) {
    const QString address = emailAddress(f, n);
    // Only slot 0 carries PREF=1, so if the first slot is empty, no address is marked preferred.
    if (!address.isEmpty()) card.addText("EMAIL", address, n == 0 ? "PREF=1" : nullptr);
  }
  struct Phone {
    std::uint16_t id;
    const char* params;
  };
  static const Phone phones[] = {
      {kBusinessPhone, "TYPE=work,voice"}, {kBusinessPhone2, "TYPE=work,voice"}, {kHomePhone, "TYPE=home,voice"},
      {kHomePhone2, "TYPE=home,voice"},    {kMobilePhone, "TYPE=cell"},          {kPrimaryPhone, "TYPE=voice;PREF=1"},
      {kBusinessFax, "TYPE=work,fax"},      {kHomeFax, "TYPE=home,fax"},          {kPager, "TYPE=pager"},
      {kCarPhone, "TYPE=voice"},            {kOtherPhone, "TYPE=voice"},          {kAssistantPhone, "TYPE=voice"},
  };
  // Several ids share the same parameters, so the card can hold more than one TEL of one type.
  for (const Phone& p : phones) card.addText("TEL", f.text(p.id), p.params);

  // ADR: post office box; extended address; street; locality; region; postal code; country.
  const QByteArray& addr = propsets::Address();
  QStringList work{f.text(addr, kWorkPoBox), QString(), f.text(addr, kWorkStreet), f.text(addr, kWorkCity),
                   f.text(addr, kWorkState), f.text(addr, kWorkPostalCode), f.text(addr, kWorkCountry)};
  // The plain address properties stand in for the work address only when all seven work components
  // are empty.
  if (work.join(QString()).isEmpty())
    work = {f.text(kPostOfficeBox), QString(), f.text(kStreetAddress), f.text(kLocality), f.text(kStateOrProvince),
            f.text(kPostalCode), f.text(kCountry)};
  card.addStructured("ADR", work, "TYPE=work");
  card.addStructured("ADR",
                     {f.text(kHomePoBox), QString(), f.text(kHomeStreet), f.text(kHomeCity), f.text(kHomeState),
                      f.text(kHomePostalCode), f.text(kHomeCountry)},
                     "TYPE=home");
  // The third address is written with no TYPE parameter.
  card.addStructured("ADR", {f.text(kOtherPoBox), QString(), f.text(kOtherStreet), f.text(kOtherCity),
                             f.text(kOtherState), f.text(kOtherPostalCode), f.text(kOtherCountry)});

  QString workPage = f.text(kBusinessHomePage);
  // The business home page falls back to the Address-set web page property.
  if (workPage.isEmpty()) workPage = f.text(addr, kHtml);
  card.addRaw("URL", workPage, "TYPE=work");
  card.addRaw("URL", f.text(kPersonalHomePage), "TYPE=home");
  card.addRaw("IMPP", f.text(addr, kInstantMessaging));
  card.addRaw("BDAY", isoDate(f.time(kBirthday)));
  card.addRaw("ANNIVERSARY", isoDate(f.time(kWeddingAnniversary)));
  card.addList("CATEGORIES", f.categories());
  // The contact's picture: the attachment marked as it (PidTagAttachmentContactPhoto), as a data URI.
  for (const AttachmentEntry& a : record.attachments()) {
    // Only attachments flagged as the contact photo are used, and only when they have held bytes
    // or a file path.
    if (!a.properties.boolean(0x7FFF).value_or(false) || (a.path.isEmpty() && !a.held)) continue;
    QByteArray bytes;
    if (a.held) {
      bytes = a.held->bytes;
    } else {
      QFile file(a.path);
      // The file size is checked before opening, so a large file is never read. The 4 MiB check
      // below also covers held bytes.
      if (file.size() > 4 * 1024 * 1024 || !file.open(QIODevice::ReadOnly)) continue;
      bytes = file.readAll();
    }
    if (bytes.size() > 4 * 1024 * 1024) continue;
    QString type = a.mimeType.trimmed().toLower();
    // When the stored MIME type is not an image type, the type is guessed from the file extension,
    // and anything unrecognised is labelled JPEG.
    if (!type.startsWith(QLatin1String("image/"))) {
      const QString name = a.name.toLower();
      type = name.endsWith(QLatin1String(".png"))   ? QStringLiteral("image/png")
             : name.endsWith(QLatin1String(".gif")) ? QStringLiteral("image/gif")
             : name.endsWith(QLatin1String(".bmp")) ? QStringLiteral("image/bmp")
                                                    : QStringLiteral("image/jpeg");
    }
    if (!bytes.isEmpty())
      card.addRaw("PHOTO", QStringLiteral("data:%1;base64,%2").arg(type, QString::fromLatin1(bytes.toBase64())));
    // The loop stops at the first flagged attachment that passes the size checks, even when its
    // data is empty and no PHOTO was added.
    break;
  }
  QString note = f.text(kBody);
  // The item body stands in for the note only when it is plain text, so HTML markup never reaches
  // NOTE.
  if (note.isEmpty() && !record.bodyIsHtml) note = record.body.trimmed();
  card.addText("NOTE", note);
  return card.text();
}

}  // namespace mailvert
