#pragma once
// A fixture mailbox opened the way the program opens one: a real EngineApi (our engine, or the
// library named) and the whole folder tree in memory, with helpers to tick folders by name.
#include <QString>
#include <QStringList>
#include <memory>

#include "mailbox/engine_api.h"
#include "mailbox/memory_tree.h"
#include "saveflow/ui/save_command.h"

namespace saveuitest {

struct FixtureMailbox {
  std::shared_ptr<mailvert::EngineApi> engine;
  mailvert::MemoryTree tree;
  bool opened = false;

  explicit FixtureMailbox(const QString& path, const QString& engineLibrary = {});
  // The first folder item (depth first, tree order) whose text is `name`; null when none.
  std::shared_ptr<mailvert::FolderNode> folder(const QString& name) const;
  // The ticked folders `names`, in the order given (tree order in the tests).
  mailvert::SaveSelection tick(const QStringList& names) const;
};

}  // namespace saveuitest
