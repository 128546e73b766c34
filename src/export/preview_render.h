#pragma once
// Turns a message record into the file the preview shows. This is the one place that decides how
// a body becomes a page; the preview view only asks for the file and navigates to it.
#include <QString>

#include "export/pst_session.h"

namespace mailvert {

struct ST_OST_FILE;

// Writes `record` (the message chosen in the list) as an MHTML document to `path`, replacing the
// file: e-mail items through the item writer, exactly as a save fills them; items of other
// classes, or when the item writer fails, from the record's body and inline pictures. Returns
// false, leaving no file at `path`, when nothing could be written.
bool RenderPreviewFile(const ST_OST_FILE& record, const QString& path);

// Writes `record` (the message chosen in the list) to `mhtmlPath` as a web archive for the preview.
// The file is replaced only when the message is of class "IPM.Note" and the session has the store
// component; otherwise it is left as it is. Failures of the store component are thrown (a
// StoreError); the file is then left as it was.
void RenderPreview(PstSession& session, const QString& mhtmlPath, const ST_OST_FILE& record);

// The preview file of this process: "temp.mht" in a private folder under the temporary folder
// (made on first use, 0700), so no other user of the machine can plant or read it.
QString PreviewFilePath();

}  // namespace mailvert
