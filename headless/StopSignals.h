#pragma once
// SIGTERM, SIGINT and SIGHUP turned into a Qt signal: the handler only writes the signal's number to a
// pipe, and the event loop reads it from there, so nothing else runs inside the handler.
#include <QObject>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT
public:
    // Watches SIGTERM, SIGINT and SIGHUP from now on, until destroyed (then their default action is
    // back). One object at a time per process.
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    bool isWatching() const { return m_notifier != nullptr; }
    static QString nameOf(int signalNumber);

signals:
    void arrived(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
