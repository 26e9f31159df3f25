#pragma once
// The event log panel: one line per event, the date and time in the user's formats, "->" and
// the message. It keeps the latest kLines lines: enough for a long day's connections, bounded
// for a long run.
#include <QGroupBox>

class QPlainTextEdit;

class EventLog : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int kLines = 10000;

    explicit EventLog(QWidget *parent);

    void append(const QString &message);

private:
    QPlainTextEdit *LogInfo;
};
