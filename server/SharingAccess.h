#pragma once
// The sharing engine as its owner reaches it, whichever thread the engine runs on: the window
// runs it on a thread of its own (SharingHost), the headless server on its own thread
// (LocalSharing). A server mode's life (servermode/) is written once against this.
//
// - run(job): a short job given the engine, on the engine's thread, waited for;
// - serialPort(), telnetLink(): each port as the owner's thread sees it;
// - signals: the engine's reports and the ports' events, in the order they happened, on the
//   owner's thread; what a job set off is told before run() returns.
#include "server/SharingEngine.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

#include <functional>
#include <type_traits>

class Channel;

class SharingAccess : public QObject {
    Q_OBJECT
public:
    enum class Source { None, SerialPort, TelnetLink };

    using QObject::QObject;

    // Runs job(engine) on the engine's thread and returns its result.
    template <class Job> auto run(Job job) -> std::invoke_result_t<Job, SharingEngine &>
    {
        using Result = std::invoke_result_t<Job, SharingEngine &>;
        if constexpr (std::is_void_v<Result>) {
            onEngineThread([&](SharingEngine &engine) { job(engine); });
        } else {
            Result result{};
            onEngineThread([&](SharingEngine &engine) { result = job(engine); });
            return result;
        }
    }

    virtual Channel *serialPort() const = 0;
    virtual Channel *telnetLink() const = 0;
    // Which port the engine shares.
    virtual void setSource(Source source) = 0;
    virtual int clientCount() const = 0;

signals:
    // The engine's reports.
    void status(const QString &text);
    void clientConnected(const QString &address, const QString &port, share::Role role);
    void clientLoggedIn(const QString &port, share::Role role);
    void clientRemoved(const QString &port);
    void failed(const QString &text);
    // A client changed the serial line, or it was put back.
    void serialLineChanged();
    // The serial port's device went away; the port has closed.
    void deviceLost(const QString &reason);
    // The telnet link's events.
    void linkConnected();
    void linkDisconnected();
    void linkAttemptFailed(QAbstractSocket::SocketError error, const QString &text);

protected:
    virtual void onEngineThread(const std::function<void(SharingEngine &)> &job) = 0;
};
