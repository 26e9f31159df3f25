// Capture of what the terminal receives to a file: by hand with the "存盘.." buttons, or
// automatically when a mode starts with AutoSave on.
#include "app/ComForm.h"
#include "app/ProgramState.h"
#include "app/StatusBar.h"
#include "components/RegionalFormat.h"
#include "core/text/capture_name.h"
#include "termview/TerminalView.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {
const QString kCaptionSave = QStringLiteral("存盘..");
const QString kCaptionStopSave = QStringLiteral("停止存盘");
const QString kNoCaptureFile = QStringLiteral("无存盘文件");
// startCapture() appends this and the file name to the window title, and stopCapture() cuts at its
// first occurrence. The plain title must therefore not contain it, while the file name may.
const QString kTitleSeparator = QStringLiteral("--");
} // namespace

void TMainForm::wireCapture()
{
    Savef = new QFileDialog(this);
    Savef->setObjectName(QStringLiteral("Savef"));
    Savef->setAcceptMode(QFileDialog::AcceptSave);
    Savef->setNameFilters({QStringLiteral("文本文件(*.txt)"), QStringLiteral("All files (*.*)")});
    Savef->setDefaultSuffix(QStringLiteral("txt"));
    Savef->setOption(QFileDialog::DontConfirmOverwrite);   // the question below is ours
    // The three buttons act as one: each toggles the same capture, and setCaptureCaptions() keeps
    // their texts equal.
    for (QPushButton *button : {Button2, Button5, Button4})
        connect(button, &QPushButton::clicked, this, &TMainForm::Button2Click);
    connect(TTDisp, &TerminalView::captureFailed, this, [this](const QString &reason) {
        ShowError(QStringLiteral("存盘文件写入错误: %1").arg(TTDisp->captureFile()), QStringLiteral("Varnex"), reason);
        // Puts the captions, title and status panel back as well, so the window does not go on
        // showing a capture that failed.
        stopCapture();
    });
}

void TMainForm::Button2Click()
{
    // The view alone knows whether a capture runs; the form keeps no flag of its own that could
    // disagree.
    TTDisp->isCapturing() ? stopCapture() : startManualCapture();
}

void TMainForm::StartAutoCapture()
{
    // A capture already running, by hand or automatic, goes on in its own file.
    if (!m_state.AutoSave || TTDisp->isCapturing())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QString name = QString::fromStdString(
        text::captureFileName(shortDateText(now.date()).toStdString(), longTimeText(now.time()).toStdString()));
    // The title gets the bare name, the status panel and the log the full path. The result can be
    // ignored because startCapture() reports a failure itself.
    startCapture(m_state.AppDir + QDir::separator() + name, name, QStringLiteral("自动存盘开始-"));
}

void TMainForm::startManualCapture()
{
    // The dialog is reused, so the filter chosen last time would otherwise still be selected.
    Savef->selectNameFilter(Savef->nameFilters().constFirst());
    if (Savef->exec() != QDialog::Accepted || Savef->selectedFiles().isEmpty())
        return;
    const QString path = QDir::toNativeSeparators(Savef->selectedFiles().constFirst());
    // The file is about to be created anew, losing its contents; any answer but OK, closing the
    // box included, leaves it alone.
    if (QFileInfo::exists(path)
        && QMessageBox::question(this, QStringLiteral("确认"), QStringLiteral("请确认是否覆盖文件?"),
                                 QMessageBox::Ok | QMessageBox::Cancel)
               != QMessageBox::Ok)
        return;
    startCapture(path, path, QStringLiteral("开始存盘-"));
}

// Creates the file anew and shows that a capture runs; on failure says why and changes nothing.
bool TMainForm::startCapture(const QString &path, const QString &shownName, const QString &logMessage)
{
    // The path must be set before capturing is switched on, since switching on creates that file.
    TTDisp->setCaptureFile(path);
    if (!TTDisp->setCapturing(true)) {
        ShowError(QStringLiteral("Cannot create file \"%1\".").arg(path), QStringLiteral("Varnex"),
                  TTDisp->captureError());
        return false;
    }
    // Both callers start only when no capture runs, so the title never carries two suffixes.
    setWindowTitle(windowTitle() + kTitleSeparator + shownName);
    setCaptureCaptions(kCaptionStopSave);
    SB1->setPanelText(1, QStringLiteral("存盘文件:") + path);
    AppendLogLine(logMessage + path);
    return true;
}

void TMainForm::stopCapture()
{
    TTDisp->setCapturing(false);
    SB1->setPanelText(1, kNoCaptureFile);
    // The view must still know the path after capturing is off, as the log line names it.
    AppendLogLine(QStringLiteral("停止存盘-") + TTDisp->captureFile());
    setCaptureCaptions(kCaptionSave);
    const qsizetype cut = windowTitle().indexOf(kTitleSeparator);
    // "Main--a.txt" is cut at 4 and becomes "Main". Without a separator the index is -1 and the
    // title stays; 0 is refused too, as it would leave the title empty.
    if (cut >= 1)
        setWindowTitle(windowTitle().left(cut));
}

void TMainForm::setCaptureCaptions(const QString &caption)
{
    for (QPushButton *button : {Button2, Button5, Button4})
        button->setText(caption);
}
