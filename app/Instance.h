#pragma once
// One running instance of the program: its program-wide values and its five windows,
// created in a fixed order, each complete before the next.
#include "app/ProgramState.h"

#include <memory>

class QLocale;
class TMainForm;
class TAboutForm;
class TForm2;
class TConfigForm;
class TForm1;

class VarnexInstance {
public:
    // appDir: the folder of the executable.
    explicit VarnexInstance(const QString &appDir);
    ~VarnexInstance();

    ProgramState State;
    TMainForm *MainForm = nullptr;
    TAboutForm *AboutForm = nullptr;
    TForm2 *Form2 = nullptr;
    TConfigForm *ConfigForm = nullptr;
    TForm1 *Form1 = nullptr;

private:
    std::unique_ptr<TMainForm> m_mainForm;   // owns the other windows as their parent
};

// Loads Qt's own translations (the texts of standard buttons and of the file, font and colour
// dialogs) for `locale` and installs them in the application, replacing the ones an earlier
// call installed. False when the system has none for that locale; Qt's texts then stay English.
bool installQtTranslations(const QLocale &locale);
