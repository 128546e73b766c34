#pragma once
// mailvert-cli info FILE [--json]: the mailbox's format and its folder tree with the number of
// e-mails per folder.
#include <QStringList>

namespace mailvert::cli {

// `args` are the words after "info". Returns the exit status: 0 shown, 1 shown but some folder
// could not be read completely (each is named), 2 unusable input.
int RunInfoCommand(const QStringList& args);

}  // namespace mailvert::cli
