// Capture of what the terminal receives to a file: by hand with the "存盘.." buttons, or
// automatically when a mode starts with AutoSave on.
#include "app/MainWindow.h"
#include "app/ProgramState.h"
#include "app/StatusBar.h"
#include "console/SessionCapture.h"
#include "termview/TerminalView.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {
// Captions are for show only: Button2Click() asks the capture itself whether it runs, so rewording
// one does not change what a click does.
const QString kCaptionSave = QStringLiteral("存盘..");
const QString kCaptionStopSave = QStringLiteral("停止存盘");
const QString kNoCaptureFile = QStringLiteral("无存盘文件");
const QString kTitleSeparator = QStringLiteral("--");
} // namespace

// Has to run before the other methods here, which use Savef and TerminalCapture without a null
// check. Both are children of the form, which deletes them.
void TMainForm::wireCapture()
{
    Savef = new QFileDialog(this);
    Savef->setObjectName(QStringLiteral("Savef"));
    Savef->setAcceptMode(QFileDialog::AcceptSave);
    Savef->setNameFilters({QStringLiteral("文本文件(*.txt)"), QStringLiteral("All files (*.*)")});
    Savef->setDefaultSuffix(QStringLiteral("txt"));
    Savef->setOption(QFileDialog::DontConfirmOverwrite);   // the question below is ours
    for (QPushButton *button : {Button2, Button5, Button4})
        connect(button, &QPushButton::clicked, this, &TMainForm::Button2Click);
    TerminalCapture = new SessionCapture(this);
    connect(TTDisp, &TerminalView::fed, TerminalCapture, &SessionCapture::record);
    // The reason is logged before stopCapture() adds its own "停止存盘-" line, so the log reads in the
    // order of events.
    connect(TerminalCapture, &SessionCapture::failed, this, [this](const QString &reason) {
        const QString path = TerminalCapture->file();
        AppendLogLine(QStringLiteral("存盘文件写入失败：%1 (%2)，存盘已停止").arg(path, reason));
        ShowError(QStringLiteral("存盘文件写入错误: %1").arg(path), QStringLiteral("Varnex"), reason);
        stopCapture();
    });
}

void TMainForm::Button2Click()
{
    TerminalCapture->isCapturing() ? stopCapture() : startManualCapture();
}

// Tries the program folder first, then the user's documents folder, and returns at the first file
// that opens. With AutoSave off or a capture already running it does nothing, so a capture begun
// by hand goes on in its own file.
void TMainForm::StartAutoCapture()
{
    if (!m_state.AutoSave || TerminalCapture->isCapturing())
        return;
    // Built once, so both folders are tried with the same file name even if the clock moves on in
    // between.
    const QString name = SessionCapture::automaticFileName(QDateTime::currentDateTime());
    const QString inProgramFolder = m_state.AppDir + QDir::separator() + name;
    if (openCapture(inProgramFolder, false)) {
        showCaptureStarted(inProgramFolder, name, QStringLiteral("自动存盘开始-"));
        return;
    }
    // Copied now because the second attempt reports through the same errorString(); the messages
    // below need the reason of each attempt.
    const QString programFolderReason = TerminalCapture->errorString();
    const QString folder = SessionCapture::documentsFolder();
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);   // if it cannot be made, opening the file below says why
        const QString inDocuments = folder + QDir::separator() + name;
        if (openCapture(inDocuments, false)) {
            AppendLogLine(QStringLiteral("程序目录%1无法写入 (%2)，自动存盘改存到%3")
                              .arg(m_state.AppDir, programFolderReason, folder));
            showCaptureStarted(inDocuments, name, QStringLiteral("自动存盘开始-"));
            return;
        }
        // One arg() call with several strings fills the places in a single pass, so a "%2" inside
        // a path or a reason stays plain text.
        const QString text = QStringLiteral("自动存盘失败：无法创建文件%1 (%2)，也无法创建文件%3 (%4)")
                                 .arg(inProgramFolder, programFolderReason, inDocuments, TerminalCapture->errorString());
        AppendLogLine(text);
        ShowError(QStringLiteral("无法创建自动存盘文件"), QStringLiteral("Varnex"), text);
        return;
    }
    const QString text = QStringLiteral("自动存盘失败：无法创建文件%1 (%2)，也找不到用户的文档目录")
                             .arg(inProgramFolder, programFolderReason);
    AppendLogLine(text);
    ShowError(QStringLiteral("无法创建自动存盘文件"), QStringLiteral("Varnex"), text);
}

void TMainForm::startManualCapture()
{
    Savef->selectNameFilter(Savef->nameFilters().constFirst());
    // The second test protects constFirst() below, which needs a list that is not empty.
    if (Savef->exec() != QDialog::Accepted || Savef->selectedFiles().isEmpty())
        return;
    const QString path = QDir::toNativeSeparators(Savef->selectedFiles().constFirst());
    bool append = false;
    if (QFileInfo::exists(path)) {
        // Enter or a slip of the hand must not wipe a file: the default keeps what it holds.
        QMessageBox question(QMessageBox::Question, QStringLiteral("确认"), QStringLiteral("请确认是否覆盖文件?"),
                             QMessageBox::NoButton, this);
        question.setInformativeText(QStringLiteral("覆盖：清空原文件重新存盘；追加：接在原文件末尾继续存盘。"));
        QPushButton *overwrite = question.addButton(QStringLiteral("覆盖"), QMessageBox::DestructiveRole);
        QPushButton *appendButton = question.addButton(QStringLiteral("追加"), QMessageBox::AcceptRole);
        QPushButton *cancel = question.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        question.setDefaultButton(appendButton);
        // Escape and closing the box count as "取消": clickedButton() is then neither of the other
        // two, and the method returns without touching the file.
        question.setEscapeButton(cancel);
        question.exec();
        if (question.clickedButton() == appendButton)
            append = true;
        else if (question.clickedButton() != overwrite)
            return;
    }
    if (!openCapture(path, append)) {
        AppendLogLine(QStringLiteral("存盘失败：无法创建文件%1 (%2)").arg(path, TerminalCapture->errorString()));
        ShowError(QStringLiteral("无法创建存盘文件\"%1\"").arg(path), QStringLiteral("Varnex"), TerminalCapture->errorString());
        return;
    }
    // A capture by hand shows its full path in the title; an automatic one shows the bare file
    // name.
    showCaptureStarted(path, path, append ? QStringLiteral("追加存盘-") : QStringLiteral("开始存盘-"));
}

// Opens the capture file: anew, or keeping what it holds with `append`. On failure the
// capture's errorString() says why and nothing has changed.
bool TMainForm::openCapture(const QString &path, bool append)
{
    // Read from the settings at each start, so a changed setting takes effect with the next
    // capture, not the running one.
    TerminalCapture->setLineStamps(m_state.CaptureLineTimeStamps);
    return append ? TerminalCapture->startAppending(path) : TerminalCapture->startReplacing(path);
}

// Call it once for each capture that starts: every call adds another suffix to the title, which
// stopCapture() takes off again.
void TMainForm::showCaptureStarted(const QString &path, const QString &shownName, const QString &logMessage)
{
    setWindowTitle(windowTitle() + kTitleSeparator + shownName);
    setCaptureCaptions(kCaptionStopSave);
    SB1->setPanelText(1, QStringLiteral("存盘文件:") + path);
    AppendLogLine(logMessage + path);
}

void TMainForm::stopCapture()
{
    TerminalCapture->stop();
    SB1->setPanelText(1, kNoCaptureFile);
    // The path is read after stop(), so this line relies on the capture still knowing its file
    // then.
    AppendLogLine(QStringLiteral("停止存盘-") + TerminalCapture->file());
    setCaptureCaptions(kCaptionSave);
    // Cuts at the first separator, so a file name with "--" in it goes completely:
    // "Main--a--b.txt" has its first at 4 and becomes "Main". Without a separator indexOf() gives
    // -1 and the title stays.
    const qsizetype cut = windowTitle().indexOf(kTitleSeparator);
    if (cut >= 1)
        setWindowTitle(windowTitle().left(cut));
}

void TMainForm::setCaptureCaptions(const QString &caption)
{
    for (QPushButton *button : {Button2, Button5, Button4})
        button->setText(caption);
}
