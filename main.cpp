// Entry point: starts the Qt application and hands control to the application shell.
#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavro"));
    return 0;
}
