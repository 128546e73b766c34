#include "app/about_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "app/commands.h"

namespace mailvert {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("aboutDlg"));
  setWindowTitle(QStringLiteral("About Mailvert"));
  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(QStringLiteral(":/icons/mailvert.svg")).pixmap(QSize(48, 48)));
  auto* name = new QLabel(QStringLiteral("Mailvert, Version %1").arg(QLatin1String(kVersionText)), this);
  name->setObjectName(QStringLiteral("aboutVersion"));
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  auto* rights = new QLabel(QStringLiteral("Copyright (C) 2016 Corvane. All rights reserved."), this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* text = new QVBoxLayout;
  text->addWidget(name);
  text->addWidget(rights);
  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addLayout(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 18, 18, 12);
  layout->addLayout(row);
  layout->addWidget(buttons);
  setFixedSize(sizeHint().expandedTo(QSize(380, 0)));
}

}  // namespace mailvert
