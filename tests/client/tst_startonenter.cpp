// Enter in a connection field of the real main window starts that group's mode through its
// start button, as a dialog's default button would, and never stops a mode that runs. Each
// mode starts for real: a pseudo-terminal as the COM port, a silent server on 127.0.0.1 as the
// telnet host and as the sharing server a client connects to.
#include "../support/com_link.h"
#include "../support/message_boxes.h"
#include "../support/pty_device.h"
#include "../support/window_parts.h"

#include "app/MainWindow.h"
#include "app/Instance.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

class TestStartOnEnter : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void enterStartsTheModeOnce_data();
    void enterStartsTheModeOnce();

private:
    std::unique_ptr<QTemporaryDir> m_settings;
    std::unique_ptr<PtyDevice> m_device;
    std::unique_ptr<VarnexInstance> m_app;
    TMainForm *w = nullptr;
    QTcpServer m_host;   // accepts and keeps quiet: a telnet host, or a sharing server
};

void TestStartOnEnter::init()
{
    m_settings = std::make_unique<QTemporaryDir>();
    m_device = std::make_unique<PtyDevice>();
    QVERIFY(linkComPort(m_settings->path(), *m_device, 3));
    m_app = std::make_unique<VarnexInstance>(m_settings->path());
    w = m_app->MainForm;
    part<QTimer>(w, "Timer1")->stop();   // no countdown may end an attempt during the test
    QVERIFY(m_host.listen(QHostAddress::LocalHost));
    part<QComboBox>(w, "ComboBox1")->setCurrentIndex(2);   // COM3: the pseudo-terminal
    // Share ports the system picks: free whatever the test programs beside this one listen on.
    part<QLineEdit>(w, "Edit1")->setText(QStringLiteral("0"));
    part<QLineEdit>(w, "Edit5")->setText(QStringLiteral("127.0.0.1"));
    part<QLineEdit>(w, "Edit6")->setText(QString::number(m_host.serverPort()));
    part<QLineEdit>(w, "Edit4")->setText(QStringLiteral("0"));
    part<QLineEdit>(w, "Edit3")->setText(QStringLiteral("127.0.0.1"));
    part<QLineEdit>(w, "Edit2")->setText(QString::number(m_host.serverPort()));
    w->show();
}

void TestStartOnEnter::cleanup()
{
    while (QMessageBox *box = visibleMessageBox())
        box->close();
    m_app.reset();
    m_host.close();
    m_device.reset();
    m_settings.reset();
}

void TestStartOnEnter::enterStartsTheModeOnce_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("started");   // the button's caption once its mode runs
    for (const char *field : {"Edit3", "Edit2"})
        QTest::newRow(field) << "RadioButton2" << field << "Button8" << ModeGroup::kCaptionCancelConnect;
    for (const char *field : {"Edit5", "Edit6", "Edit4"})
        QTest::newRow(field) << "RadioButton3" << field << "Button6" << ModeGroup::kCaptionStopShare;
    for (const char *field : {"Edit1", "ComboBox2", "ComboBox1"})
        QTest::newRow(field) << "RadioButton1" << field << "Button1" << ModeGroup::kCaptionStopShare;
}

void TestStartOnEnter::enterStartsTheModeOnce()
{
    QFETCH(QString, mode);
    QFETCH(QString, field);
    QFETCH(QString, button);
    QFETCH(QString, started);
    w->findChild<QRadioButton *>(mode)->click();
    auto *start = w->findChild<QPushButton *>(button);
    auto *input = w->findChild<QWidget *>(field);
    QVERIFY(start && input && input->isVisible());
    // Keys go where the user's typing goes: an editable combo box types into its line edit.
    QWidget *typedInto = input->focusProxy() ? input->focusProxy() : input;
    QSignalSpy clicks(start, &QPushButton::clicked);

    QTest::keyClick(typedInto, Qt::Key_Return);
    QCOMPARE(clicks.count(), 1);
    if (visibleMessageBox())   // the box's text says what went wrong
        QFAIL(qPrintable(takeMessageBox().whole()));
    QCOMPARE(start->text(), started);

    // Enter again while the mode runs: it goes on running.
    QTest::keyClick(typedInto, Qt::Key_Enter);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(start->text(), started);
}

QTEST_MAIN(TestStartOnEnter)
#include "tst_startonenter.moc"
