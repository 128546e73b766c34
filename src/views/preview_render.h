#pragma once
// Turns a message record into the file the preview shows. This is the one place that decides how
// a body becomes a page; the preview view only asks for the file and navigates to it.
#include <QString>

namespace mailvert {

struct ST_OST_FILE;

// Writes `record` as an MHTML document (RFC 2557 multipart/related: the body as HTML, the inline
// attachments it refers to by "cid:" as related parts) to `path`, replacing the file. Returns
// false, leaving no file at `path`, when it could not be written.
bool RenderPreviewFile(const ST_OST_FILE& record, const QString& path);

// The preview file of this process: "temp.mht" in a private folder under the temporary folder
// (made on first use, 0700), so no other user of the machine can plant or read it.
QString PreviewFilePath();

}  // namespace mailvert
