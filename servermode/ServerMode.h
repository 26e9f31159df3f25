#pragma once
// A server mode's life, one object for the window and the headless server alike: it opens the
// source (the serial port, or the telnet link with its countdown), the share port and the
// engine, starts and ends the capture, handles the stop, a lost device or link and a time-out,
// and reports each event once, with its text. Whoever shows the mode only maps the reports:
// the window to its status bar, event log and error boxes, the headless server to its log on
// standard error.
#include <QObject>
#include <QString>

#include <functional>

class SharingAccess;

class ServerMode : public QObject {
    Q_OBJECT
public:
    enum class End {
        Stopped,   // stop() ended it
        Failed,    // it could not go on: a lost device or host, a time-out, a failed attempt
    };

    // What differs between an operator at a window and a service.
    struct Options {
        // A telnet attempt that the host refuses is waited out to the end of its countdown: an
        // operator watching it may start the host meanwhile. Off, the attempt ends at once with
        // its reason. (A share port that will not open ends the attempt at once either way.)
        bool waitOutRefusal = false;
        // A lost serial device ends the mode, for a service manager to start it again. Off, the
        // mode keeps the share port and every session and opens the device again every second.
        bool endOnDeviceLoss = false;
        // Starts the record of what the source sends, as the mode starts; false ends the start.
        std::function<bool()> startCapture = [] { return true; };
        // Ends that record, as the mode ends.
        std::function<void()> stopCapture = [] {};
    };

    // Between a start that went through and the mode's end.
    bool isActive() const { return m_active; }
    // Ends every session, last first, and closes what the mode opened; ended(Stopped) follows.
    // Nothing happens when the mode is not active.
    virtual void stop() = 0;

signals:
    // The status for the moment (a countdown), with no log line.
    void shown(const QString &text);
    // A status text with its event-log line.
    void reported(const QString &text);
    // An event-log line alone.
    void logged(const QString &text);
    // A failure the operator must see, already reported: what failed, and why.
    void failed(const QString &summary, const QString &reason);
    // The share port listens: clients may join.
    void sharing();
    // The mode is idle again, after a start that went through.
    void ended(ServerMode::End how);

protected:
    ServerMode(SharingAccess &sharing, Options options, QObject *parent);

    // Opens the engine's share port; why not, when it cannot.
    QString openSharePort(const QString &portText);
    // Reports the failure (status and log line, then the error box).
    void fail(const QString &summary, const QString &reason);
    // The record ends and the mode is idle.
    void finish(End how);

    SharingAccess &m_sharing;
    const Options m_options;
    bool m_active = false;
};
