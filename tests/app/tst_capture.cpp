// Capture of what the terminal receives: by hand through the save dialog, and automatically
// when serial-port sharing starts with AutoSave on. The real main window offscreen, with a
// pseudo-terminal as the device.
#include "../support/window_on_pty.h"
#include "../support/free_ports.h"
#include "../support/message_boxes.h"
#include "../support/window_parts.h"

#include "app/MainWindow.h"
#include "console/SessionCapture.h"
#include "app/Instance.h"
#include "app/StatusBar.h"
#include "components/SettingsStore.h"
#include "termview/TerminalView.h"
#include "windows/SettingsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

namespace {

// The whole title while nothing runs. sharingTitle() appends the running mode to it, and a capture
// appends "--" and the file.
const QString kTitle = QStringLiteral("Varnex V1.1版");

// Opens the file anew on each call, so a QTRY_ macro polling it sees what was written since. A
// missing file gives a marker, not an empty array, and so cannot pass for an empty file.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// Call this before the click that opens the dialog: the tests check the outcome as soon as click()
// returns, so the answer must be waiting by then. The path is captured by value because the
// handler runs after this function has returned.
void chooseFile(const QString &path)
{
    whenModal<QFileDialog>([path](QFileDialog *dialog) {
        // The program's own texts are Chinese; "*" also lists files with no extension.
        QCOMPARE(dialog->nameFilters(), QStringList({QStringLiteral("文本文件(*.txt)"), QStringLiteral("所有文件(*)")}));
        // Folder and name are given apart: "/tmp/x/session" sets the folder "/tmp/x" and types
        // "session". The name is typed without adding an extension, which leaves that to the
        // program.
        dialog->setDirectory(QFileInfo(path).absolutePath());
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));   // as typed
        QVERIFY(name);
        name->setText(QFileInfo(path).fileName());
        // QFileDialog makes accept() protected while QDialog has it public; being virtual, the
        // call through the base still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    });
}

// Filled in while the question is open and read by the test after the click. If no question
// appears, `answered` stays false and the test fails on it.
struct ExistingFileQuestion {
    QString asked;            // caption and text
    QStringList buttons;      // the texts of its buttons
    QString defaultButton;    // what Enter would choose
    bool answered = false;    // the wanted button was there and clicked
};

// Clicks the button of the overwrite question that reads `answer`; without one, closes the
// question the way Escape does, so that no test hangs on it.
void answerExistingFile(const QString &answer, ExistingFileQuestion *seen)
{
    // `seen` is written through a pointer when the box opens, so the caller's struct must live
    // until then.
    whenModal<QMessageBox>([answer, seen](QMessageBox *box) {
        // Caption and text are joined by '|' so that one comparison checks both.
        seen->asked = box->windowTitle() + u'|' + box->text();
        QAbstractButton *wanted = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            seen->buttons << button->text();
            if (button->text() == answer)
                wanted = button;
        }
        // defaultButton() is null when the box has none; the name then stays empty and the test's
        // comparison shows it.
        if (box->defaultButton())
            seen->defaultButton = box->defaultButton()->text();
        seen->answered = wanted != nullptr;
        if (wanted)
            wanted->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
    });
}

// Points the user's documents folder at `path`, as a desktop's user-dirs.dirs file does.
bool pointDocumentsAt(const QString &configHome, const QString &path)
{
    // mkpath() also succeeds on a folder that exists, and opening with WriteOnly empties the file,
    // so a test may call this again to replace the folder init() set.
    if (!QDir().mkpath(configHome))
        return false;
    QFile dirs(configHome + QStringLiteral("/user-dirs.dirs"));
    if (!dirs.open(QIODevice::WriteOnly))
        return false;
    // The file must be closed before the query below, since QStandardPaths reads it from disk and
    // buffered text would be missing.
    dirs.write("XDG_DOCUMENTS_DIR=\"" + path.toUtf8() + "\"\n");
    dirs.close();
    // This changes the environment of the whole process. The final comparison proves that Qt took
    // the entry up instead of falling back to its default folder.
    qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) == path;
}

// Really creates a file, because permission bits do not tell what root may do. The probe is
// removed again, so a folder that passes is left as it was.
bool canCreateFileIn(const QString &folder)
{
    QFile probe(folder + QStringLiteral("/write-probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.remove();
    return true;
}

// Anchored at the line's start, with the space after the bracket included. A match is 26
// characters long, so cutting capturedLength() off a line leaves exactly the received text.
const QRegularExpression kStampedLine(QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )"));

} // namespace

// QObject has to be the first base for moc. Qt Test calls each private slot as a test, with init()
// before and cleanup() after each one and each data row, so every case gets a newly started
// program.
class TestCapture : public QObject, protected WindowOnPty {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void autoCaptureAtModeStartRunsUntilStopped();
    void manualCaptureThroughTheDialog();
    void cancelledDialogChangesNothing();
    // Qt Test pairs this with the test of the same name by the _data suffix; it supplies the rows
    // that QFETCH reads.
    void existingFileAsksOverwriteAppendOrCancel_data();
    void existingFileAsksOverwriteAppendOrCancel();
    void fileThatCannotBeCreatedLeavesEverythingAsItWas();
    void autoCaptureGoesToDocumentsWhereTheProgramFolderIsReadOnly();
    void manualCaptureFailureIsLoggedWithTheReason();
    void writeFailureNamesTheSystemsReason();
    void lineStampOptionIsOffByDefaultAndStored();
    void stampsBeginEveryCapturedLine();
    void withoutStampsTheFileHoldsEveryByteAsReceived();
    void stampOptionAppliesToTheRunningCapture();

private:
    void startSharing();
    QString sharingTitle() const;
    void setLineStampsInTheDialog(bool on);
    // Only the path: nothing here makes the folder, so a test can check that the program does.
    QString documents() const { return m_dir->path() + QStringLiteral("/documents"); }
    // Splitting an empty log still gives one empty string, so last() has an element to return.
    QString lastLogLine() const { return part<QPlainTextEdit>(w, "LogInfo")->toPlainText().split(u'\n').last(); }

};

// The device link and the documents folder are set up before startProgram(), so the program finds
// both from its start. A failed check here makes Qt Test skip the test itself.
void TestCapture::init()
{
    QLocale::setDefault(QLocale::c());   // automatic names must not depend on it
    QVERIFY(linkDevice());
    QVERIFY(pointDocumentsAt(m_dir->path() + QStringLiteral("/desktop-config"), documents()));
    startProgram();
    // The third entry; sharingTitle() expects it to read COM3.
    part<QComboBox>(w, "ComboBox1")->setCurrentIndex(2);
    // Takes 21 ports in a row: the first becomes the start of the client ports and the last the
    // shared port. With 40000 free, those are 40000 and 40020.
    const quint16 ports = freePortRange(21);
    m_app->State.StartClientPort = ports;
    part<QLineEdit>(w, "Edit1")->setText(QString::number(ports + 20));
    w->show();
}

void TestCapture::cleanup()
{
    closeWindowOnPty();
}

// The title while COM3 is shared, as the window names the running mode.
QString TestCapture::sharingTitle() const
{
    // The port is read from the edit field because init() picks another free one each time, giving
    // for example "[COM3，共享端口40020]".
    return kTitle + QStringLiteral(" [COM3，共享端口%1]").arg(part<QLineEdit>(w, "Edit1")->text());
}

// Button1 both starts and stops sharing, so call this only while stopped; the new caption confirms
// which way it went.
void TestCapture::startSharing()
{
    part<QPushButton>(w, "Button1")->click();
    // A failed QCOMPARE returns from this helper only. The calling test goes on, though it is
    // already marked as failed.
    QCOMPARE(part<QPushButton>(w, "Button1")->text(), QStringLiteral("停止共享"));
}

// Goes through the settings dialog as a user would, so that applying and storing the option are
// exercised too. The handler must be in place before Button9 opens the dialog.
void TestCapture::setLineStampsInTheDialog(bool on)
{
    whenModal<TConfigForm>([on](TConfigForm *dialog) {
        // click() toggles the box, so it is clicked only when it differs from the wanted state.
        // Asking for what is already set just confirms the dialog.
        if (dialog->CaptureLineTimeStampsBox->isChecked() != on)
            dialog->CaptureLineTimeStampsBox->click();
        dialog->Button1->click();
    });
    part<QPushButton>(w, "Button9")->click();
}

void TestCapture::autoCaptureAtModeStartRunsUntilStopped()
{
    m_app->State.AutoSave = true;
    // File names hold whole seconds. A capture begun at 10:00:05.700 is named 10_00_05, which
    // reads back as earlier than its true start; one second of slack keeps it inside the range.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    startSharing();
    const QDateTime after = QDateTime::currentDateTime();
    const QStringList made = QDir(m_app->State.AppDir).entryList({QStringLiteral("Record(*).txt")});
    QCOMPARE(made.size(), 1);
    // The same form under every locale, sorting by time.
    const QRegularExpressionMatch name =
        QRegularExpression(QStringLiteral(R"(^Record\((\d{4}-\d\d-\d\d \d\d_\d\d_\d\d)\)\.txt$)")).match(made.first());
    QVERIFY2(name.hasMatch(), qPrintable(made.first()));
    const QDateTime named = QDateTime::fromString(name.captured(1), QStringLiteral("yyyy-MM-dd HH_mm_ss"));
    QVERIFY2(named >= before && named <= after, qPrintable(made.first()));
    const QString path = m_app->State.AppDir + QDir::separator() + made.first();
    // An automatic capture shows only the file's name in the title, while one chosen by hand shows
    // the full path. The status bar and the log give the full path here.
    QCOMPARE(w->windowTitle(), sharingTitle() + QStringLiteral("--") + made.first());
    for (QPushButton *b : {part<QPushButton>(w, "Button2"), part<QPushButton>(w, "Button5"), part<QPushButton>(w, "Button4")})
        QCOMPARE(b->text(), QStringLiteral("停止存盘"));
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(1), QStringLiteral("存盘文件:") + path);
    QVERIFY(part<QPlainTextEdit>(w, "LogInfo")->toPlainText().contains(QStringLiteral("->自动存盘开始-") + path));

    const QByteArray first("raw \x1b[31mbytes\r\n\x07\xFF", 17);
    m_device->send(first);
    // The bytes travel through the pseudo-terminal and the event loop, so the file is polled until
    // it holds them.
    QTRY_COMPARE(fileContent(path), first);

    part<QPushButton>(w, "Button1")->click();   // the mode stops; the capture goes on
    QCOMPARE(part<QPushButton>(w, "Button2")->text(), QStringLiteral("停止存盘"));
    startSharing();        // and no second file is made
    QCOMPARE(QDir(m_app->State.AppDir).entryList({QStringLiteral("Record(*).txt")}).size(), 1);
    m_device->send("more");
    // The old content followed by the new proves that the one capture ran on across the stop and
    // restart of sharing.
    QTRY_COMPARE(fileContent(path), first + "more");

    part<QPushButton>(w, "Button5")->click();   // any of the three buttons stops it
    // Takes everything after the first "->", dropping what the log puts before the message.
    QCOMPARE(lastLogLine().section(QStringLiteral("->"), 1), QStringLiteral("停止存盘-") + path);
    QCOMPARE(w->windowTitle(), sharingTitle());
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(1), QStringLiteral("无存盘文件"));
    for (QPushButton *b : {part<QPushButton>(w, "Button2"), part<QPushButton>(w, "Button5"), part<QPushButton>(w, "Button4")})
        QCOMPARE(b->text(), QStringLiteral("存盘.."));
    // A file that did not grow proves nothing while the bytes are still on their way. The test
    // first waits until the screen shows them: the view tells fed() before it interprets a block,
    // so a running capture would have had them by then.
    m_device->send("after");
    QTRY_VERIFY(part<TerminalView>(w, "TTDisp")->rowText(TerminalView::kRows).contains(QStringLiteral("after")));
    QCOMPARE(fileContent(path), first + "more");
}

void TestCapture::manualCaptureThroughTheDialog()
{
    startSharing();
    // Deliberately without an extension, to see ".txt" added.
    const QString path = QDir::toNativeSeparators(m_dir->path() + QStringLiteral("/session"));
    chooseFile(path);
    part<QPushButton>(w, "Button2")->click();
    QVERIFY(part<SessionCapture>(w, "TerminalCapture")->isCapturing());
    const QString saved = path + QStringLiteral(".txt");   // a name without extension gets one
    QCOMPARE(w->windowTitle(), sharingTitle() + QStringLiteral("--") + saved);
    QVERIFY(lastLogLine().endsWith(QStringLiteral("->开始存盘-") + saved));
    m_device->send("typed at the console");
    QTRY_COMPARE(fileContent(saved), QByteArray("typed at the console"));
    part<QPushButton>(w, "Button2")->click();
    // Only the capture ended: the title loses the file but still names the sharing.
    QCOMPARE(w->windowTitle(), sharingTitle());
}

void TestCapture::cancelledDialogChangesNothing()
{
    whenModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
    // Taken just before the click and compared whole at the end, so even a line saying that the
    // dialog was cancelled would fail the test.
    const QString log = part<QPlainTextEdit>(w, "LogInfo")->toPlainText();
    part<QPushButton>(w, "Button4")->click();
    QVERIFY(!part<SessionCapture>(w, "TerminalCapture")->isCapturing());
    QCOMPARE(w->windowTitle(), kTitle);
    QCOMPARE(part<QPushButton>(w, "Button4")->text(), QStringLiteral("存盘.."));
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(1), QStringLiteral("无存盘文件"));
    QCOMPARE(part<QPlainTextEdit>(w, "LogInfo")->toPlainText(), log);
}

// Each row gives the button to press, whether a capture should then run, and the final content.
// The file starts as "keep me?", so appending "new" gives "keep me?new".
void TestCapture::existingFileAsksOverwriteAppendOrCancel_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("capturing");
    QTest::addColumn<QByteArray>("afterwards");   // the file once the device has sent "new"
    QTest::newRow("overwrite") << QStringLiteral("覆盖") << true << QByteArray("new");
    QTest::newRow("append") << QStringLiteral("追加") << true << QByteArray("keep me?new");
    QTest::newRow("cancel") << QStringLiteral("取消") << false << QByteArray("keep me?");
}

void TestCapture::existingFileAsksOverwriteAppendOrCancel()
{
    QFETCH(QString, answer);
    QFETCH(bool, capturing);
    QFETCH(QByteArray, afterwards);
    startSharing();
    const QString path = m_dir->path() + QStringLiteral("/old.txt");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("keep me?");
    old.close();

    ExistingFileQuestion question;
    // Both answers are prepared before the click, since the file dialog and then the question are
    // dealt with before click() returns.
    chooseFile(path);
    answerExistingFile(answer, &question);
    part<QPushButton>(w, "Button2")->click();
    QCOMPARE(question.asked, QStringLiteral("确认|请确认是否覆盖文件?"));
    // If the wanted button was missing, the failure message lists those that were there.
    QVERIFY2(question.answered, qPrintable(question.buttons.join(u',')));
    QCOMPARE(question.defaultButton, QStringLiteral("追加"));   // Enter never wipes a file
    QCOMPARE(part<SessionCapture>(w, "TerminalCapture")->isCapturing(), capturing);
    if (capturing)
        QVERIFY(lastLogLine().endsWith(path));
    // Sent after a cancel too: once the screen shows "new", an unchanged file proves that nothing
    // was captured.
    m_device->send("new");
    QTRY_VERIFY(part<TerminalView>(w, "TTDisp")->rowText(TerminalView::kRows).contains(QStringLiteral("new")));
    QCOMPARE(fileContent(path), afterwards);
}

// Makes both places for an automatic capture fail, each for its own reason: the program's folder
// does not exist (ENOENT), and the documents folder lies below a plain file (ENOTDIR).
void TestCapture::fileThatCannotBeCreatedLeavesEverythingAsItWas()
{
    m_app->State.AutoSave = true;
    m_app->State.AppDir = m_dir->path() + QStringLiteral("/no/such/folder");
    QFile plainFile(m_dir->path() + QStringLiteral("/a-file"));
    QVERIFY(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    // No folder can be made below a file, whoever runs the test.
    QVERIFY(pointDocumentsAt(m_dir->path() + QStringLiteral("/desktop-config"), plainFile.fileName()));
    startSharing();   // the mode starts all the same
    QVERIFY(!part<SessionCapture>(w, "TerminalCapture")->isCapturing());
    QCOMPARE(w->windowTitle(), sharingTitle());
    QCOMPARE(part<QPushButton>(w, "Button2")->text(), QStringLiteral("存盘.."));
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(1), QStringLiteral("无存盘文件"));
    QVERIFY(!part<QPlainTextEdit>(w, "LogInfo")->toPlainText().contains(QStringLiteral("自动存盘开始")));
    // The log keeps why, for both places tried.
    const QStringList failures =
        part<QPlainTextEdit>(w, "LogInfo")->toPlainText().split(u'\n').filter(QStringLiteral("->自动存盘失败"));
    // One log line has to carry both failures, not one line for each place.
    QCOMPARE(failures.size(), 1);
    const QString logged = failures.first();
    // qt_error_string() gives the system's own text for the error number, so no wording is fixed
    // here.
    QVERIFY2(logged.contains(m_app->State.AppDir) && logged.contains(qt_error_string(ENOENT)), qPrintable(logged));
    QVERIFY2(logged.contains(plainFile.fileName() + QStringLiteral("/Varnex")) && logged.contains(qt_error_string(ENOTDIR)),
             qPrintable(logged));
    const ShownMessage shown = takeMessageBox();
    QCOMPARE(shown.text, QStringLiteral("无法创建自动存盘文件"));
    QVERIFY(shown.detail.contains(qt_error_string(ENOENT)));
}

// The folder of an installed program cannot be written: automatic captures go to a Varnex
// folder in the user's documents, made when missing, and the log says so.
void TestCapture::autoCaptureGoesToDocumentsWhereTheProgramFolderIsReadOnly()
{
    QString readOnly = m_dir->path() + QStringLiteral("/installed");
    QVERIFY(QDir().mkpath(readOnly));
    // Read and enter for owner, group and others, write for nobody. Root ignores these bits, hence
    // the probe that follows.
    QVERIFY(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    if (canCreateFileIn(readOnly)) {
        // Run with the right to write anywhere (root): sysfs refuses new files even then.
        qInfo("the read-only folder can be written by this user; using /sys as the program's folder");
        readOnly = QStringLiteral("/sys");
        QVERIFY2(!canCreateFileIn(readOnly), "no folder here refuses a new file to this user");
    }
    m_app->State.AppDir = readOnly;
    m_app->State.AutoSave = true;
    const QString folder = documents() + QStringLiteral("/Varnex");
    // Checked first, so that finding the folder later means the program made it.
    QVERIFY(!QFileInfo::exists(folder));
    startSharing();

    QVERIFY(part<SessionCapture>(w, "TerminalCapture")->isCapturing());
    const QStringList made = QDir(folder).entryList({QStringLiteral("Record(*).txt")});
    QCOMPARE(made.size(), 1);
    const QString path = QDir::toNativeSeparators(folder + u'/' + made.first());
    QCOMPARE(part<SessionCapture>(w, "TerminalCapture")->file(), path);
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(1), QStringLiteral("存盘文件:") + path);
    QCOMPARE(w->windowTitle(), sharingTitle() + QStringLiteral("--") + made.first());
    const QString log = part<QPlainTextEdit>(w, "LogInfo")->toPlainText();
    // The log must name the refused folder, the system's reason and the folder used instead.
    QVERIFY2(log.contains(readOnly) && log.contains(qt_error_string(EACCES)) && log.contains(folder), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("->自动存盘开始-") + path + u'\n'));
    // A capture that found its second place is no failure, so no box may interrupt the user.
    QVERIFY(!visibleMessageBox());
    m_device->send("kept");
    QTRY_COMPARE(fileContent(path), QByteArray("kept"));
}

// Sharing is not started: the file is opened when it is chosen, so the failure must show without
// any data.
void TestCapture::manualCaptureFailureIsLoggedWithTheReason()
{
    const QString log = part<QPlainTextEdit>(w, "LogInfo")->toPlainText();
    chooseFile(QStringLiteral("/sys/session.txt"));   // refused even to root
    part<QPushButton>(w, "Button2")->click();
    QVERIFY(!part<SessionCapture>(w, "TerminalCapture")->isCapturing());
    QCOMPARE(part<QPushButton>(w, "Button2")->text(), QStringLiteral("存盘.."));
    QVERIFY(part<QPlainTextEdit>(w, "LogInfo")->toPlainText() != log);
    QVERIFY2(lastLogLine().contains(QStringLiteral("存盘失败")) && lastLogLine().contains(QStringLiteral("/sys/session.txt"))
                 && lastLogLine().contains(qt_error_string(EACCES)),
             qPrintable(lastLogLine()));
    const ShownMessage shown = takeMessageBox();
    QVERIFY2(shown.text.contains(QStringLiteral("无法创建存盘文件")), qPrintable(shown.text));
    QCOMPARE(shown.detail, qt_error_string(EACCES));
}

// A full disk: the capture stops, and the box and the log give the system's reason.
void TestCapture::writeFailureNamesTheSystemsReason()
{
    startSharing();
    // A file whose every write finds the disk full: a name for the device that is always full.
    const QString path = m_dir->path() + QStringLiteral("/full-disk.txt");
    // /dev/full opens like any file but fails each write with ENOSPC. The capture therefore starts
    // normally and breaks only when the first bytes arrive.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    chooseFile(path);
    // Finds the overwrite button by its role, not its text. The fallbacks close the box in any
    // case, so the test cannot hang on it.
    whenModal<QMessageBox>([](QMessageBox *box) {   // the file exists: write it anew
        for (QAbstractButton *button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::DestructiveRole)
                return button->click();
        box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
    });
    part<QPushButton>(w, "Button2")->click();
    QVERIFY(part<SessionCapture>(w, "TerminalCapture")->isCapturing());
    QCOMPARE(part<SessionCapture>(w, "TerminalCapture")->file(), path);

    m_device->send("lost");
    QTRY_VERIFY(!part<SessionCapture>(w, "TerminalCapture")->isCapturing());
    const QString reason = qt_error_string(ENOSPC);
    // Pins the English text, so this test needs the system's messages in that language.
    QCOMPARE(reason, QStringLiteral("No space left on device"));
    const QString log = part<QPlainTextEdit>(w, "LogInfo")->toPlainText();
    QVERIFY2(log.contains(QStringLiteral("存盘文件写入失败")) && log.contains(reason), qPrintable(log));
    // The reason is logged before the stop, which leaves the usual stop message as the last line.
    QCOMPARE(lastLogLine().section(QStringLiteral("->"), 1), QStringLiteral("停止存盘-") + path);
    QCOMPARE(part<QPushButton>(w, "Button2")->text(), QStringLiteral("存盘.."));
    const ShownMessage shown = takeMessageBox();
    QCOMPARE(shown.detail, reason);
}

void TestCapture::lineStampOptionIsOffByDefaultAndStored()
{
    QVERIFY(!m_app->State.CaptureLineTimeStamps);
    QVERIFY(!m_app->ConfigForm->CaptureLineTimeStampsBox->isChecked());
    setLineStampsInTheDialog(true);
    QVERIFY(m_app->State.CaptureLineTimeStamps);
    {
        // Reads the stored file itself, where the option is "1" or "0". The block ends this reader
        // before the program starts again.
        QSettings stored(SettingsStore::folder() + QStringLiteral("/Settings.conf"), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("CaptureLineTimeStamps")).toString(), QStringLiteral("1"));
    }
    // A second start stands for the user's next session: the option must come back from the store
    // into both the state and the dialog.
    startProgram();
    QVERIFY(m_app->State.CaptureLineTimeStamps);
    QVERIFY(m_app->ConfigForm->CaptureLineTimeStampsBox->isChecked());
    setLineStampsInTheDialog(false);
    QVERIFY(!m_app->State.CaptureLineTimeStamps);
    QSettings stored(SettingsStore::folder() + QStringLiteral("/Settings.conf"), QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("CaptureLineTimeStamps")).toString(), QStringLiteral("0"));
}

// Each line of the file begins with the time it arrived, also where a line comes in pieces;
// the screen shows the lines as received.
void TestCapture::stampsBeginEveryCapturedLine()
{
    setLineStampsInTheDialog(true);
    m_app->State.AutoSave = true;
    startSharing();
    const QString path = part<SessionCapture>(w, "TerminalCapture")->file();
    // Ends in the middle of a line. Waiting for "thi" in the file makes "rd" arrive as a separate
    // block, which must not get a stamp of its own.
    m_device->send("first\r\nsecond\r\nthi");
    QTRY_VERIFY(fileContent(path).endsWith("thi"));
    m_device->send("rd\r\n\x1b[1mbold\x1b[0m\r\n");
    QTRY_VERIFY(fileContent(path).endsWith("\x1b[0m\r\n"));

    // Splitting at LF leaves each CR in place, and the final LF gives one empty entry after the
    // four lines; the loop below stops before it.
    const QList<QByteArray> lines = fileContent(path).split('\n');
    const QList<QByteArray> expected{"first\r", "second\r", "third\r", "\x1b[1mbold\x1b[0m\r", ""};
    QCOMPARE(lines.size(), expected.size());
    for (qsizetype n = 0; n + 1 < lines.size(); ++n) {
        // Latin-1 turns each byte into one character, so the match's length is also the number of
        // bytes to cut.
        const QString line = QString::fromLatin1(lines.at(n));
        const QRegularExpressionMatch stamp = kStampedLine.match(line);
        QVERIFY2(stamp.hasMatch(), qPrintable(line));
        QCOMPARE(lines.at(n).mid(stamp.capturedLength()), expected.at(n));
    }
    // Rows 21 to 25. A stamp would bring a '[' to the screen, and so would an escape sequence that
    // was not interpreted.
    for (int row = TerminalView::kRows - 4; row <= TerminalView::kRows; ++row)
        QVERIFY2(!part<TerminalView>(w, "TTDisp")->rowText(row).contains(u'['), qPrintable(part<TerminalView>(w, "TTDisp")->rowText(row)));
    // The last CR LF left the cursor on an empty bottom row, so "bold" stands one row above it.
    QVERIFY(part<TerminalView>(w, "TTDisp")->rowText(TerminalView::kRows - 1).startsWith(QStringLiteral("bold")));
}

void TestCapture::withoutStampsTheFileHoldsEveryByteAsReceived()
{
    setLineStampsInTheDialog(false);
    m_app->State.AutoSave = true;
    startSharing();
    QByteArray everyByte;
    // The counter is an int because an unsigned char would wrap at 255 and never end the loop. The
    // values include NUL and control bytes that a terminal line acts on unless it is raw.
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    // 10 + 256 + 5 = 271 bytes. "last" has no line end, so an unfinished line must reach the file
    // as well.
    const QByteArray sent = "line one\r\n" + everyByte + "\nlast";
    m_device->send(sent);
    QTRY_COMPARE(fileContent(part<SessionCapture>(w, "TerminalCapture")->file()), sent);
}

// The option applies to a capture already running, from the next line's start on: a line begun
// without a stamp is not cut by one, and switched off, stamps end with the line they are on.
void TestCapture::stampOptionAppliesToTheRunningCapture()
{
    setLineStampsInTheDialog(false);
    m_app->State.AutoSave = true;
    startSharing();
    const QString path = part<SessionCapture>(w, "TerminalCapture")->file();
    // "par" begins its line while stamps are off. The option is switched on only once the file
    // holds it, so the switch falls inside the line.
    m_device->send("plain\r\npar");
    QTRY_VERIFY(fileContent(path).endsWith("par"));
    setLineStampsInTheDialog(true);
    // Finishes "partial", then begins "stamped" and "half" with the option on. Switching it off
    // before "f" arrives must leave the stamp "half" already has.
    m_device->send("tial\r\nstamped\r\nhal");
    QTRY_VERIFY(fileContent(path).endsWith("hal"));
    setLineStampsInTheDialog(false);
    m_device->send("f\r\nplain again\r\n");
    QTRY_VERIFY(fileContent(path).endsWith("plain again\r\n"));

    const QList<QByteArray> lines = fileContent(path).split('\n');
    // Five lines and the empty entry after the last LF.
    QCOMPARE(lines.size(), 6);
    // Compared whole, so a stamp anywhere in these two lines would fail.
    QCOMPARE(lines.at(0), QByteArray("plain\r"));
    QCOMPARE(lines.at(1), QByteArray("partial\r"));
    for (const auto &[n, text] : {std::pair{2, QByteArray("stamped\r")}, std::pair{3, QByteArray("half\r")}}) {
        const QRegularExpressionMatch stamp = kStampedLine.match(QString::fromLatin1(lines.at(n)));
        QVERIFY2(stamp.hasMatch(), lines.at(n).constData());
        QCOMPARE(lines.at(n).mid(stamp.capturedLength()), text);
    }
    QCOMPARE(lines.at(4), QByteArray("plain again\r"));
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because a class with Q_OBJECT is defined in this .cpp.
QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
