#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("Mailvert");
  QCoreApplication::setApplicationVersion("16.0.11.27");
  QTextStream err(stderr);
  err << "usage: mailvert-cli info FILE\n";
  return 2;
}
