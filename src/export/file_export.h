#pragma once
// Writes the export queue as one file per message: "<root>/<folder directory>/<n>.eml" or ".msg",
// n counting the messages of each folder from 1.
#include <QString>

#include "export/export_result.h"
#include "export/pst_session.h"

namespace mailvert {

ExportResult ExportEml(PstSession& session, const QString& exportRoot);
ExportResult ExportMsg(PstSession& session, const QString& exportRoot);

}  // namespace mailvert
