#pragma once
// The program's windows with a settings folder of the test's own and a pseudo-terminal as COMn:
// what every test of the serial side starts from. A test class derives from it, calls
// openWindowOnPty() in init() (or linkDevice(), its own set-up, then startProgram()) and
// closeWindowOnPty() in cleanup().
#include "../support/window_parts.h"
#include "app/MainWindow.h"
#include "app/Instance.h"
#include "com_link.h"
#include "components/ComPort.h"
#include "pty_device.h"
#include "server/SharingHost.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

class WindowOnPty {
protected:
    // The program's own folder is "program" inside the test's folder, so that nothing it writes
    // there (captures, say) lands beside the test executable.
    QString programFolder() const { return m_dir->path() + QStringLiteral("/program"); }

    bool openWindowOnPty(int comNumber = 3)
    {
        if (!linkDevice(comNumber))
            return false;
        startProgram();
        return true;
    }

    // The folders and the device, without the program yet.
    bool linkDevice(int comNumber = 3)
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_device = std::make_unique<PtyDevice>();
        return m_dir->isValid() && linkComPort(m_dir->path(), *m_device, comNumber) && QDir().mkpath(programFolder());
    }

    // A new instance of the program on the same folders, as a restart would give.
    void startProgram()
    {
        m_app.reset();
        m_app = std::make_unique<VarnexInstance>(programFolder());
        w = m_app->MainForm;
    }

    // The window's serial port opened on COMn outside any mode: empty, or why it did not open.
    QString openSerialPort(int comNumber)
    {
        return part<SharingHost>(w, "Sharing")->run([comNumber](SharingEngine &engine) {
            ComPort *port = engine.serialPort();
            port->setComNumber(comNumber);
            return port->open() ? QString() : port->errorString();
        });
    }

    void closeSerialPort()
    {
        part<SharingHost>(w, "Sharing")->run([](SharingEngine &engine) { engine.serialPort()->close(); });
    }

    void closeWindowOnPty()
    {
        m_app.reset();
        w = nullptr;
        m_device.reset();
        m_dir.reset();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyDevice> m_device;
    std::unique_ptr<VarnexInstance> m_app;
    TMainForm *w = nullptr;
};
