#pragma once
// The send window under the terminal: the lines to send, their pace and line ends, the start
// and stop button, a text loaded from a file, and how far sending has got. It runs the send
// tool's job (console/SendTool) on the port it is given, the port of the checked mode, and
// knows nothing else of the main window: the status bar and the error box get what it reports.
#include "console/SendTool.h"

#include <QGroupBox>

class Channel;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;

class SendWindow : public QGroupBox {
    Q_OBJECT
public:
    explicit SendWindow(QWidget *parent);

    // Where the lines go: the port of the mode that is checked, open or not.
    void setChannel(Channel *port);
    // The send tool's timer, as it fires.
    void SendTimeTimer();

    QPlainTextEdit *SendT = nullptr;
    QLabel *Label69 = nullptr;
    QLineEdit *SendDelayTime = nullptr;
    QComboBox *SendDelay = nullptr;
    QCheckBox *RecyFlag = nullptr;
    QCheckBox *CRFlag = nullptr;
    QCheckBox *LFFlag = nullptr;
    QPushButton *SendTxt = nullptr;
    QLabel *CSend = nullptr;
    QToolButton *SendLoadFile = nullptr;
    QLabel *SendProgress = nullptr;   // line n of m, and the pass, while sending
    QFileDialog *SendOpenDialog = nullptr;
    SendTool *sendTool = nullptr;
    QTimer *SendTime = nullptr;   // the send tool's timer

signals:
    // Why sending stopped by itself, for the status bar.
    void stopReported(const QString &text);
    // A failure for an error box: what failed, its caption, and why.
    void failed(const QString &text, const QString &caption, const QString &detail);

private:
    void build();
    void wire();
    void SendTxtClick();
    void sendingEnded(SendTool::End how);
    void loadSendText(const QString &path);
    QByteArray sendLineEnd() const;
};
