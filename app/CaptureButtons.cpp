/*
 * Turns clicks and mode starts into calls on the capture, and reports the outcome through signals
 * instead of touching the window's title, log or status bar. A click goes to the dialog and
 * openCapture(), or to stopCapture(); an automatic start leaves the choice of file to the capture.
 * Both kinds of start end in showCaptureStarted(), which stopCapture() undoes. A write failure
 * also ends in stopCapture(), so the buttons and the reported texts return to idle by one path.
 */
#include "app/CaptureButtons.h"
#include "app/ProgramState.h"
#include "console/SessionCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace {
const QString kCaptionSave = QStringLiteral("存盘..");
const QString kCaptionStopSave = QStringLiteral("停止存盘");
} // namespace

// The state is held by reference and read at each start, so it must outlive this object, as must
// the capture and the buttons. The window becomes the parent and deletes this object.
CaptureButtons::CaptureButtons(QWidget *window, const ProgramState &state, SessionCapture *capture,
                               QList<QPushButton *> buttons)
    : QObject(window), m_window(window), m_state(state), m_capture(capture), m_buttons(std::move(buttons))
{
    Savef = new QFileDialog(window);
    Savef->setObjectName(QStringLiteral("Savef"));
    Savef->setAcceptMode(QFileDialog::AcceptSave);
    Savef->setNameFilters({QStringLiteral("文本文件(*.txt)"), QStringLiteral("所有文件(*)")});
    Savef->setDefaultSuffix(QStringLiteral("txt"));
    Savef->setOption(QFileDialog::DontConfirmOverwrite);   // the question below is ours
    // Loops over the member because the parameter has been moved from; as_const keeps the loop
    // from detaching the shared list.
    for (QPushButton *button : std::as_const(m_buttons))
        connect(button, &QPushButton::clicked, this, &CaptureButtons::Button2Click);
    connect(m_capture, &SessionCapture::failed, this, [this](const QString &reason) {
        const QString path = m_capture->file();
        emit logLine(SessionCapture::writeFailedText(path, reason));
        emit failed(QStringLiteral("存盘文件写入错误: %1").arg(path), reason);
        stopCapture();
    });
}

void CaptureButtons::Button2Click()
{
    m_capture->isCapturing() ? stopCapture() : startManualCapture();
}

void CaptureButtons::StartAutoCapture()
{
    // A capture that already runs is left alone, so a mode start does not break off one begun by
    // hand.
    if (!m_state.AutoSave || m_capture->isCapturing())
        return;
    m_capture->setLineStamps(m_state.CaptureLineTimeStamps);
    if (!m_capture->startAutomatic(m_state.AppDir, QDateTime::currentDateTime())) {
        emit logLine(m_capture->errorString());
        emit failed(QStringLiteral("无法创建自动存盘文件"), m_capture->errorString());
        return;
    }
    // Not a failure: the capture has started, and the note is logged ahead of the line that
    // announces it.
    if (!m_capture->movedNote().isEmpty())
        emit logLine(m_capture->movedNote());
    // Asked of the capture, since startAutomatic() gets only a folder and a time and settles the
    // final path itself.
    const QString path = m_capture->file();
    showCaptureStarted(path, QFileInfo(path).fileName(), SessionCapture::Kind::Automatic);
}

void CaptureButtons::startManualCapture()
{
    Savef->selectNameFilter(Savef->nameFilters().constFirst());
    // Accepted with no file selected is treated like a cancel, because constFirst() needs at least
    // one entry.
    if (Savef->exec() != QDialog::Accepted || Savef->selectedFiles().isEmpty())
        return;
    const QString path = QDir::toNativeSeparators(Savef->selectedFiles().constFirst());
    bool append = false;
    if (QFileInfo::exists(path)) {
        // Enter or a slip of the hand must not wipe a file: the default keeps what it holds.
        QMessageBox question(QMessageBox::Question, QStringLiteral("确认"), QStringLiteral("请确认是否覆盖文件?"),
                             QMessageBox::NoButton, m_window);
        question.setInformativeText(QStringLiteral("覆盖：清空原文件重新存盘；追加：接在原文件末尾继续存盘。"));
        QPushButton *overwrite = question.addButton(QStringLiteral("覆盖"), QMessageBox::DestructiveRole);
        QPushButton *appendButton = question.addButton(QStringLiteral("追加"), QMessageBox::AcceptRole);
        QPushButton *cancel = question.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        question.setDefaultButton(appendButton);
        question.setEscapeButton(cancel);
        question.exec();
        // Only an explicit "覆盖" gets past here with append still false; cancelling or closing the
        // box returns before any file is opened.
        if (question.clickedButton() == appendButton)
            append = true;
        else if (question.clickedButton() != overwrite)
            return;
    }
    if (!openCapture(path, append)) {
        emit logLine(QStringLiteral("存盘失败：无法创建文件%1 (%2)").arg(path, m_capture->errorString()));
        emit failed(QStringLiteral("无法创建存盘文件\"%1\"").arg(path), m_capture->errorString());
        return;
    }
    showCaptureStarted(path, path, append ? SessionCapture::Kind::Appended : SessionCapture::Kind::Chosen);
}

// Opens the capture file: anew, or keeping what it holds with `append`. On failure the
// capture's errorString() says why and nothing has changed.
bool CaptureButtons::openCapture(const QString &path, bool append)
{
    m_capture->setLineStamps(m_state.CaptureLineTimeStamps);
    return append ? m_capture->startAppending(path) : m_capture->startReplacing(path);
}

void CaptureButtons::showCaptureStarted(const QString &path, const QString &shownName, SessionCapture::Kind kind)
{
    emit captureNamed(shownName);
    setCaptureCaptions(kCaptionStopSave);
    emit fileShown(QStringLiteral("存盘文件:") + path);
    emit logLine(SessionCapture::startedText(kind, path));
}

void CaptureButtons::stopCapture()
{
    // The capture is stopped before anything is reported, so a slot that asks isCapturing() sees
    // the new state.
    m_capture->stop();
    emit fileShown(kNoCaptureFile);
    emit logLine(SessionCapture::stoppedText(m_capture->file()));
    setCaptureCaptions(kCaptionSave);
    // The empty name tells the receiver to take the file out of the title; the title itself is not
    // changed here.
    emit captureNamed(QString());
}

void CaptureButtons::setCaptureCaptions(const QString &caption)
{
    for (QPushButton *button : std::as_const(m_buttons))
        button->setText(caption);
}
