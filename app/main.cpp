#include "app/ComForm.h"
#include "app/Fonts.h"
#include "app/Instance.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>

int main(int argc, char *argv[])
{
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
