#pragma once
// A session's received bytes written to a file, exactly as they came (or with each line stamped
// with its arrival time), each block as soon as it is given. It knows no terminal and no
// window: whoever owns the session feeds it the bytes and shows what it reports.
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>

class SessionCapture : public QObject {
    Q_OBJECT
public:
    explicit SessionCapture(QObject *parent = nullptr);

    // "Record(2026-12-15 22_41_07).txt": an automatic capture's file name for `moment`.
    static QString automaticFileName(const QDateTime &moment);
    // Where automatic captures go when the program's own folder cannot be written (an
    // installed program's folder usually cannot): a folder of ours in the user's documents;
    // empty when the system names no documents folder.
    static QString documentsFolder();

    // The event log's lines about a capture, for every owner of one.
    enum class Kind { Chosen, Automatic, Appended };
    static QString startedText(Kind kind, const QString &path);   // "开始存盘-<path>" and the like
    static QString stoppedText(const QString &path);
    static QString writeFailedText(const QString &path, const QString &reason);

    // Starts a capture in a new file named automaticFileName(moment) in `folder`, made when
    // missing. An existing file is never replaced: a name already taken gets " (2)", " (3)"...
    // before its extension. False, with errorString(), when no file could be made.
    bool startInFolder(const QString &folder, const QDateTime &moment);
    // An automatic capture: a new file, as startInFolder() makes it, in the program's folder,
    // else in documentsFolder() (an installed program's folder usually cannot be written).
    // Where the second was used, movedNote() says why, for the event log. False when neither
    // could take the file; errorString() is then the event log's line, naming both folders
    // and why each failed.
    bool startAutomatic(const QString &programFolder, const QDateTime &moment);
    QString movedNote() const { return m_movedNote; }
    // Starts a capture into `path`, kept and continued at its end when it exists, made when
    // it does not. False, with errorString(), when it cannot be opened for writing.
    bool startAppending(const QString &path);
    // Starts a capture into `path`, emptied when it exists (the user chose to replace it).
    // False, with errorString(), when it cannot be opened for writing; the file is then as it was.
    bool startReplacing(const QString &path);
    // Closes the file. The name stays readable through file().
    void stop();

    bool isCapturing() const { return m_file.isOpen(); }
    // The file being written, or the last one written.
    QString file() const { return m_path; }
    // Whether the file held something before this capture began (startAppending()).
    bool appended() const { return m_appended; }
    QString errorString() const { return m_error; }

    // With stamps on, each line of the file begins with the wall-clock time its first byte
    // arrived, "[2026-12-15 22:41:07.123] ". Off (the default), the file holds exactly the
    // bytes received.
    void setLineStamps(bool on) { m_lineStamps = on; }

    // Writes the block; on a failure (a full disk, a vanished drive) the capture stops and
    // failed() says why, since a capture that silently lost data would look complete.
    void record(const QByteArray &bytes);

signals:
    void failed(const QString &reason);

private:
    bool startNewFile(const QString &folder, const QDateTime &moment);
    bool open(const QString &path, QIODevice::OpenMode mode);
    QByteArray withLineStamps(const QByteArray &bytes);
    bool writeAll(const QByteArray &bytes);

    QFile m_file;
    QString m_path;
    QString m_error;
    QString m_movedNote;
    bool m_appended = false;
    bool m_lineStamps = false;
    bool m_atLineStart = true;
};
