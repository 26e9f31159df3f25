#pragma once
// The window's serial-port and telnet server modes with no window: the same sharing engine
// started and stopped in the same order, with the same event log texts, reported through
// logLine() instead of a status bar and a log panel. Where the window would wait for its
// operator (a failed start, a lost device or host), it ends instead and says with which status,
// so that a service manager can start it again.
#include "headless/ServeOptions.h"

#include <QObject>
#include <QString>
#include <QTimer>

class SessionCapture;
class SharingEngine;

class HeadlessServer : public QObject {
    Q_OBJECT
public:
    // Exit statuses of `varnex --serve`.
    static constexpr int kStopped = 0;      // stopped by a signal, as the stop button stops
    static constexpr int kFailed = 1;       // could not start, or lost its device or host
    static constexpr int kBadUsage = 2;     // a bad option or value; nothing was opened

    // The time a telnet host has to answer, as the window's countdown gives it.
    static constexpr int kAttemptMs = 10000;

    // appDir: the program's folder, where automatic captures go first.
    HeadlessServer(const ServeConfig &config, const QString &appDir, QObject *parent = nullptr);
    ~HeadlessServer() override;

    // Starts sharing (a telnet link goes on coming up in the background). False when the start
    // failed at once; what is open is closed again and the log says why.
    bool start();
    // Stops as the window's stop button does: every session ended, last first, the ports
    // closed, the capture closed; then finished(kStopped). `why` is logged first.
    void stop(const QString &why);

signals:
    void logLine(const QString &message);
    // Sharing has ended for good, with the status the program should exit with.
    void finished(int exitStatus);

private:
    bool startSerial();
    bool startTelnet();
    bool startCapture();
    void stopCapture();
    void logSharing();
    void stopSerial();
    void onDeviceLost(const QString &reason);
    void onLinkUp();
    void onLinkDown();
    void onAttemptFailed(const QString &reason);
    void onAttemptTimedOut();
    void closeTelnet();
    void end(int exitStatus);

    const ServeConfig m_config;
    const QString m_appDir;
    SharingEngine *m_engine;
    SessionCapture *m_capture;
    QTimer m_attempt;
    bool m_linkUp = false;
    bool m_stopping = false;
    bool m_ended = false;
};
