#pragma once
// The capture's side of the window: the "存盘.." buttons of the mode groups, the save dialog,
// and what a running capture shows (the buttons' caption, the file in the window's title). It
// drives the capture of what the terminal receives (console/SessionCapture): by hand through
// the buttons, or automatically when a mode starts with AutoSave on. It knows nothing else of
// the main window: the event log, the status bar and the error box get what it reports.
#include "console/SessionCapture.h"

#include <QList>
#include <QObject>
#include <QString>

class QFileDialog;
class QPushButton;
class QWidget;
struct ProgramState;

class CaptureButtons : public QObject {
    Q_OBJECT
public:
    // The status bar's text while no capture runs.
    static inline const QString kNoCaptureFile = QStringLiteral("无存盘文件");

    // `window` is the one whose title names the file and which owns the dialogs.
    CaptureButtons(QWidget *window, const ProgramState &state, SessionCapture *capture, QList<QPushButton *> buttons);

    // A click on any of the buttons: starts a capture through the dialog, or stops the one running.
    void Button2Click();
    // A mode has started: with AutoSave on, a capture to a new file named after the time.
    void StartAutoCapture();

signals:
    void logLine(const QString &text);
    // The status bar's text about the capture file.
    void fileShown(const QString &text);
    // The capture file's name for the window's title; empty once the capture ends.
    void captureNamed(const QString &name);
    // A failure for an error box: what failed, and why.
    void failed(const QString &text, const QString &detail);

private:
    void startManualCapture();
    bool openCapture(const QString &path, bool append);
    void showCaptureStarted(const QString &path, const QString &shownName, SessionCapture::Kind kind);
    void stopCapture();
    void setCaptureCaptions(const QString &caption);

    QWidget *m_window;
    const ProgramState &m_state;
    SessionCapture *m_capture;
    QList<QPushButton *> m_buttons;
    QFileDialog *Savef = nullptr;
};
