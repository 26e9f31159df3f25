#include "console/SessionCapture.h"

#include "core/text/capture_name.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

namespace {
// Names tried in one folder before giving up: enough for captures started within one second.
constexpr int kMostNameTries = 100;
} // namespace

SessionCapture::SessionCapture(QObject *parent)
    : QObject(parent)
{
}

QString SessionCapture::automaticFileName(const QDateTime &moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    return QString::fromStdString(text::captureFileName(
        {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()}));
}

QString SessionCapture::documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QString() : QDir::toNativeSeparators(documents + QStringLiteral("/Varnex"));
}

QString SessionCapture::startedText(Kind kind, const QString &path)
{
    switch (kind) {
    case Kind::Chosen: return QStringLiteral("开始存盘-") + path;
    case Kind::Automatic: return QStringLiteral("自动存盘开始-") + path;
    case Kind::Appended: break;
    }
    return QStringLiteral("追加存盘-") + path;
}

QString SessionCapture::stoppedText(const QString &path)
{
    return QStringLiteral("停止存盘-") + path;
}

QString SessionCapture::writeFailedText(const QString &path, const QString &reason)
{
    return QStringLiteral("存盘文件写入失败：%1 (%2)，存盘已停止").arg(path, reason);
}

bool SessionCapture::startInFolder(const QString &folder, const QDateTime &moment)
{
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("无法创建文件夹%1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    return startNewFile(folder, moment);
}

bool SessionCapture::startNewFile(const QString &folder, const QDateTime &moment)
{
    const QString name = automaticFileName(moment);
    const QString stem = QFileInfo(name).completeBaseName();
    const QString suffix = QFileInfo(name).suffix();
    for (int n = 1; n <= kMostNameTries; ++n) {
        const QString candidate = n == 1 ? name : QStringLiteral("%1 (%2).%3").arg(stem).arg(n).arg(suffix);
        const QString path = QDir::toNativeSeparators(QDir(folder).filePath(candidate));
        // Made anew or not at all: never another's file, nor one that a link put in the way.
        if (open(path, QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
            return false;   // not taken, just impossible: the error says why
    }
    m_error = QStringLiteral("%1中这一秒的存盘文件名都已被占用").arg(QDir::toNativeSeparators(folder));
    return false;
}

// The program's own folder is never made: it is there, or it is not the program's.
bool SessionCapture::startAutomatic(const QString &programFolder, const QDateTime &moment)
{
    m_movedNote.clear();
    if (startNewFile(programFolder, moment))
        return true;
    const QString programFolderReason = m_error;
    const QString documents = documentsFolder();
    if (documents.isEmpty()) {
        m_error = QStringLiteral("自动存盘失败：无法在%1创建文件 (%2)，也找不到用户的文档目录")
                      .arg(programFolder, programFolderReason);
        return false;
    }
    QDir().mkpath(documents);   // if it cannot be made, making the file says why
    if (startNewFile(documents, moment)) {
        m_movedNote = QStringLiteral("程序目录%1无法写入 (%2)，自动存盘改存到%3").arg(programFolder, programFolderReason, documents);
        return true;
    }
    m_error = QStringLiteral("自动存盘失败：无法在%1创建文件 (%2)，也无法在%3创建文件 (%4)")
                  .arg(programFolder, programFolderReason, documents, m_error);
    return false;
}

bool SessionCapture::startAppending(const QString &path)
{
    const bool existed = QFileInfo(path).size() > 0;
    if (!open(path, QIODevice::WriteOnly | QIODevice::Append))
        return false;
    m_appended = existed;
    return true;
}

bool SessionCapture::startReplacing(const QString &path)
{
    return open(path, QIODevice::WriteOnly | QIODevice::Truncate);
}

bool SessionCapture::open(const QString &path, QIODevice::OpenMode mode)
{
    stop();
    m_path = path;
    m_appended = false;
    m_atLineStart = true;
    m_file.setFileName(path);
    // Unbuffered: the file holds every block as soon as it has been written.
    if (m_file.open(mode | QIODevice::Unbuffered)) {
        m_error.clear();
        return true;
    }
    m_error = m_file.errorString();
    return false;
}

void SessionCapture::stop()
{
    m_file.close();
}

void SessionCapture::record(const QByteArray &bytes)
{
    if (!m_file.isOpen() || bytes.isEmpty())
        return;
    if (!m_lineStamps && !bytes.isEmpty())
        m_atLineStart = bytes.endsWith('\n');   // so that stamps switched on meanwhile begin at a line
    if (writeAll(m_lineStamps ? withLineStamps(bytes) : bytes))
        return;
    m_file.close();
    emit failed(m_error);
}

QByteArray SessionCapture::withLineStamps(const QByteArray &bytes)
{
    const QByteArray stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd HH:mm:ss.zzz] ")).toLatin1();
    QByteArray stamped;
    stamped.reserve(bytes.size() + stamp.size() * (bytes.count('\n') + 1));
    for (const char byte : bytes) {
        if (m_atLineStart)
            stamped += stamp;
        stamped += byte;
        m_atLineStart = byte == '\n';
    }
    return stamped;
}

// Writes all of `bytes`, going on after a short write, so that a failure is seen with the
// system's own reason ("No space left on device") rather than as a count that fell short.
bool SessionCapture::writeAll(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        errno = 0;
        const qint64 written = m_file.write(bytes.constData() + done, bytes.size() - done);
        if (written > 0) {
            done += written;
            continue;
        }
        const int systemError = errno;
        m_error = m_file.error() != QFileDevice::NoError ? m_file.errorString() : qt_error_string(systemError);
        return false;
    }
    return true;
}
