#pragma once
// `varnex --serve`'s server: the window's server modes (servermode/) with no window, their
// reports written to logLine() instead of a status bar and a log panel. Where the window would
// wait for its operator (a refused telnet attempt), it ends instead and says with which status,
// so that a service manager can start it again. The browser's port (web/), where one is set,
// opens first and closes as sharing ends.
#include "headless/ServeOptions.h"

#include <QObject>
#include <QString>

class LocalSharing;
class ServerMode;
class SessionCapture;
class WebFront;

class HeadlessServer : public QObject {
    Q_OBJECT
public:
    // Exit statuses of `varnex --serve`.
    static constexpr int kStopped = 0;      // stopped by a signal, as the stop button stops
    static constexpr int kFailed = 1;       // could not start, or lost its device or host
    static constexpr int kBadUsage = 2;     // a bad option or value; nothing was opened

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
    ServerMode *makeMode();
    bool beginCapture();
    bool openConfiguredCapture();
    void endCapture();
    void logSharing();
    bool openWebPort();

    const ServeConfig m_config;
    const QString m_appDir;
    LocalSharing *m_sharing;
    SessionCapture *m_capture;
    ServerMode *m_mode;
    WebFront *m_web;
    bool m_ended = false;
};
