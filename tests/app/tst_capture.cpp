// Capture of what the terminal receives: by hand through the save dialog, and automatically
// when serial-port sharing starts with AutoSave on. The real main window offscreen, with a
// pseudo-terminal as the device.
#include "../support/com_link.h"
#include "../support/free_ports.h"
#include "../support/pty_device.h"

#include "app/ComForm.h"
#include "app/Instance.h"
#include "app/StatusBar.h"
#include "components/SettingsStore.h"
#include "termview/TerminalView.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const QString kTitle = QStringLiteral("Varnex V1.1版");

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// Runs `answer` on the next modal dialog of this kind as soon as it is up.
template <class Dialog>
void whenModal(std::function<void(Dialog *)> answer)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget())) {
            poll->deleteLater();
            answer(dialog);
        }
    });
    poll->start(10);
}

void chooseFile(const QString &path)
{
    whenModal<QFileDialog>([path](QFileDialog *dialog) {
        dialog->setDirectory(QFileInfo(path).absolutePath());
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));   // as typed
        QVERIFY(name);
        name->setText(QFileInfo(path).fileName());
        static_cast<QDialog *>(dialog)->accept();
    });
}

void answerOverwrite(QMessageBox::StandardButton button, QString *asked)
{
    whenModal<QMessageBox>([button, asked](QMessageBox *box) {
        *asked = box->windowTitle() + u'|' + box->text();
        box->button(button)->click();
    });
}

} // namespace

class TestCapture : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void autoCaptureAtModeStartRunsUntilStopped();
    void manualCaptureThroughTheDialog();
    void cancelledDialogChangesNothing();
    void existingFileIsReplacedOnlyWhenConfirmed();
    void fileThatCannotBeCreatedLeavesEverythingAsItWas();

private:
    void startSharing();
    QString lastLogLine() const { return w->LogInfo->toPlainText().split(u'\n').last(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyDevice> m_device;
    std::unique_ptr<VarnexInstance> m_app;
    TMainForm *w = nullptr;
};

void TestCapture::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_device = std::make_unique<PtyDevice>();
    QVERIFY(linkComPort(m_dir->path(), *m_device, 3));
    QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/program")));
    m_app = std::make_unique<VarnexInstance>(m_dir->path() + QStringLiteral("/program"));
    w = m_app->MainForm;
    w->ComboBox1->setCurrentIndex(2);
    const quint16 ports = freePortRange(21);
    m_app->State.StartClientPort = ports;
    w->Edit1->setText(QString::number(ports + 20));
    w->show();
}

void TestCapture::cleanup()
{
    m_app.reset();
    m_device.reset();
    m_dir.reset();
}

void TestCapture::startSharing()
{
    w->Button1->click();
    QCOMPARE(w->Button1->text(), QStringLiteral("停止共享"));
}

void TestCapture::autoCaptureAtModeStartRunsUntilStopped()
{
    m_app->State.AutoSave = true;
    startSharing();
    const QStringList made = QDir(m_app->State.AppDir).entryList({QStringLiteral("Record(*).txt")});
    QCOMPARE(made.size(), 1);
    const QString path = m_app->State.AppDir + QDir::separator() + made.first();
    QCOMPARE(w->windowTitle(), kTitle + QStringLiteral("--") + made.first());
    for (QPushButton *b : {w->Button2, w->Button5, w->Button4})
        QCOMPARE(b->text(), QStringLiteral("停止存盘"));
    QCOMPARE(w->SB1->panelText(1), QStringLiteral("存盘文件:") + path);
    QVERIFY(w->LogInfo->toPlainText().contains(QStringLiteral("->自动存盘开始-") + path));

    const QByteArray first("raw \x1b[31mbytes\r\n\x07\xFF", 17);
    m_device->send(first);
    QTRY_COMPARE(fileContent(path), first);

    w->Button1->click();   // the mode stops; the capture goes on
    QCOMPARE(w->Button2->text(), QStringLiteral("停止存盘"));
    startSharing();        // and no second file is made
    QCOMPARE(QDir(m_app->State.AppDir).entryList({QStringLiteral("Record(*).txt")}).size(), 1);
    m_device->send("more");
    QTRY_COMPARE(fileContent(path), first + "more");

    w->Button5->click();   // any of the three buttons stops it
    QCOMPARE(lastLogLine().section(QStringLiteral("->"), 1), QStringLiteral("停止存盘-") + path);
    QCOMPARE(w->windowTitle(), kTitle);
    QCOMPARE(w->SB1->panelText(1), QStringLiteral("无存盘文件"));
    for (QPushButton *b : {w->Button2, w->Button5, w->Button4})
        QCOMPARE(b->text(), QStringLiteral("存盘.."));
    m_device->send("after");
    QTRY_VERIFY(w->TTDisp->rowText(TerminalView::kRows).contains(QStringLiteral("after")));
    QCOMPARE(fileContent(path), first + "more");
}

void TestCapture::manualCaptureThroughTheDialog()
{
    startSharing();
    const QString path = QDir::toNativeSeparators(m_dir->path() + QStringLiteral("/session"));
    chooseFile(path);
    w->Button2->click();
    QVERIFY(w->TTDisp->isCapturing());
    const QString saved = path + QStringLiteral(".txt");   // a name without extension gets one
    QCOMPARE(w->windowTitle(), kTitle + QStringLiteral("--") + saved);
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->开始存盘-") + saved));
    m_device->send("typed at the console");
    QTRY_COMPARE(fileContent(saved), QByteArray("typed at the console"));
    w->Button2->click();
    QCOMPARE(w->windowTitle(), kTitle);
}

void TestCapture::cancelledDialogChangesNothing()
{
    whenModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
    const QString log = w->LogInfo->toPlainText();
    w->Button4->click();
    QVERIFY(!w->TTDisp->isCapturing());
    QCOMPARE(w->windowTitle(), kTitle);
    QCOMPARE(w->Button4->text(), QStringLiteral("存盘.."));
    QCOMPARE(w->SB1->panelText(1), QStringLiteral("无存盘文件"));
    QCOMPARE(w->LogInfo->toPlainText(), log);
}

void TestCapture::existingFileIsReplacedOnlyWhenConfirmed()
{
    const QString path = m_dir->path() + QStringLiteral("/old.txt");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("keep me?");
    old.close();

    QString asked;
    chooseFile(path);
    answerOverwrite(QMessageBox::Cancel, &asked);
    w->Button2->click();
    QCOMPARE(asked, QStringLiteral("确认|请确认是否覆盖文件?"));
    QVERIFY(!w->TTDisp->isCapturing());
    QCOMPARE(fileContent(path), QByteArray("keep me?"));

    asked.clear();
    chooseFile(path);
    answerOverwrite(QMessageBox::Ok, &asked);
    w->Button2->click();
    QVERIFY(w->TTDisp->isCapturing());
    QCOMPARE(fileContent(path), QByteArray());
}

void TestCapture::fileThatCannotBeCreatedLeavesEverythingAsItWas()
{
    m_app->State.AutoSave = true;
    m_app->State.AppDir = m_dir->path() + QStringLiteral("/no/such/folder");
    startSharing();   // the mode starts all the same
    QVERIFY(!w->TTDisp->isCapturing());
    QCOMPARE(w->windowTitle(), kTitle);
    QCOMPARE(w->Button2->text(), QStringLiteral("存盘.."));
    QCOMPARE(w->SB1->panelText(1), QStringLiteral("无存盘文件"));
    QVERIFY(!w->LogInfo->toPlainText().contains(QStringLiteral("自动存盘开始")));
    const auto errorShown = [] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.cbegin(), windows.cend(),
                           [](QWidget *t) { return qobject_cast<QMessageBox *>(t) && t->isVisible(); });
    };
    QTRY_VERIFY(errorShown());
}

QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
