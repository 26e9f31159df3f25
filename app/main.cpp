#include "app/MainWindow.h"
#include "app/Instance.h"
#include "headless/Serve.h"
#include "windows/Fonts.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    if (runsWithoutWindow(argc, argv))
        return serve(argc, argv);   // no window and no display: a QCoreApplication of its own
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Varnex"));
    application.setQuitOnLastWindowClosed(true);
    installFontFallbacks();
    installQtTranslations(QLocale::system());   // Qt's own buttons and dialogs in the user's language
    try {
        VarnexInstance instance(QCoreApplication::applicationDirPath());
        instance.MainForm->show();
        return application.exec();
    } catch (const std::exception &error) {
        QMessageBox::critical(nullptr, QStringLiteral("Varnex"), QString::fromLocal8Bit(error.what()));
        return 1;
    }
}
