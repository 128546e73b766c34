#pragma once
// mailvert-cli convert FILE --to pst|eml|msg --out DIR [--folder PATH]... [--rule WHERE:CRITERIA:VALUE]...
//                       [--date-from D --date-to D] [--json]
// The save of the desktop program without a window: the same collection, rules and writers.
#include <QStringList>

namespace mailvert::cli {

// `args` are the words after "convert". Returns the exit status: 0 every message was written,
// 1 some were not (or the run ended early), 2 unusable input or arguments, 130 stopped by Ctrl+C.
int RunConvertCommand(const QStringList& args);

// The usage text of the command.
QString ConvertUsage();

}  // namespace mailvert::cli
