#pragma once
// One mode's group on the configuration panel: its connection fields on the upper row, its
// start/stop button and tools on the lower. The three groups (serial server, telnet server,
// client) share one place; only the checked mode's shows. A group owns its named controls and
// their handlers and drives its mode; the window readies the terminal when it says the mode is
// starting and shows what the mode reports.
#include <QGroupBox>
#include <QList>
#include <QString>

#include <initializer_list>

class QGridLayout;
class QLineEdit;
class QPushButton;
class QToolBar;
class QToolButton;
class SettingsStore;

class ModeGroup : public QGroupBox {
    Q_OBJECT
public:
    // Captions that decide what a toggle button does next.
    static inline const QString kCaptionStartShare = QStringLiteral("开始共享");
    static inline const QString kCaptionStopShare = QStringLiteral("停止共享");
    static inline const QString kCaptionStartConnect = QStringLiteral("开始连接");
    static inline const QString kCaptionCancelConnect = QStringLiteral("取消连接");
    static inline const QString kCaptionDisconnect = QStringLiteral("断开");

    // The tools every group has; the window wires them.
    QPushButton *captureButton() const { return m_capture; }
    QPushButton *settingsButton() const { return m_settings; }
    QToolButton *sendButton() const { return m_send; }
    QToolButton *logButton() const { return m_log; }

    // The connection fields as stored, read at start-up and written at close.
    virtual void loadFields(SettingsStore &store) = 0;
    virtual void saveFields(SettingsStore &store) const = 0;
    // A key was typed into the terminal while this mode is checked and its port is closed.
    virtual void keyWithPortClosed() = 0;
    // What the window's title names while the mode runs: its port, so that instances side by
    // side can be told apart.
    virtual QString runningTitle() const = 0;

signals:
    // The mode is about to open its port: the terminal gets ready for it.
    void starting();
    // The mode runs (or attempts): the mode cannot be changed; or it is idle again.
    void busy(bool running);
    // An error for a message box.
    void failed(const QString &text);

protected:
    ModeGroup(QWidget *parent, const char *name, const QString &title);

    // The upper row: the connection fields; the lower: the start button, the capture and
    // settings buttons, the send and log tools, and what the group adds after them.
    void addFieldRow(std::initializer_list<QWidget *> widgets);
    void addButtonRow(QPushButton *start, const char *captureName, const char *settingsName, const char *barName,
                      const char *sendName, const char *logName, std::initializer_list<QWidget *> after);
    QToolBar *toolBar() const { return m_bar; }
    // Enter in one of the fields clicks the start button, but only while it would start:
    // a mode that runs is never stopped by Enter.
    void startOnEnter(std::initializer_list<QWidget *> fields, QPushButton *start, const QString &startCaption);

private:
    QGridLayout *m_grid;
    QList<QWidget *> m_fields;   // disabled while the mode runs: a change could not reach it
    QPushButton *m_capture = nullptr;
    QPushButton *m_settings = nullptr;
    QToolBar *m_bar = nullptr;
    QToolButton *m_send = nullptr;
    QToolButton *m_log = nullptr;
};

namespace stored {
struct Text;
}
// A field with its stored text, when there is one.
void loadField(SettingsStore &store, const stored::Text &setting, QLineEdit *field);
