/*
 * Builds the main window on the shared state, creates four windows as its children and hands them
 * over last; a separate function swaps Qt's translator.
 */
#include "app/Instance.h"

#include "app/MainWindow.h"
#include "windows/ClientListForm.h"
#include "windows/About.h"
#include "windows/SettingsDialog.h"
#include "windows/GreetingWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

VarnexInstance::VarnexInstance(const QString &appDir)
{
    State.AppDir = QDir::toNativeSeparators(QDir::cleanPath(appDir));
    m_mainForm = std::make_unique<TMainForm>(State);
    MainForm = m_mainForm.get();
    AboutForm = new TAboutForm(MainForm);
    Form2 = new TForm2(MainForm);
    ConfigForm = new TConfigForm(MainForm);
    Form1 = new TForm1(MainForm);
    MainForm->setWindows(AboutForm, Form2, ConfigForm, Form1);   // the dialog's settings are read here
}

// Defined here because unique_ptr needs the complete TMainForm to delete it. Members die in
// reverse order, so the window goes before the State it refers to.
VarnexInstance::~VarnexInstance() = default;

bool installQtTranslations(const QLocale &locale)
{
    // Turns null by itself if the application, the translator's parent, deletes it first.
    static QPointer<QTranslator> installed;
    // The old translator goes before the new one loads, so a failed load leaves none installed.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}
