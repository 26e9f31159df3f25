#pragma once
// The send tool's job: lines of text written to a channel one at a time on a fixed schedule,
// once or pass after pass. It knows no widgets: the window hands it the text and the settings
// and shows what it reports.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringConverter>
#include <QStringList>

class Channel;
class QTimer;

// The lines a text goes out as: its paragraphs, where a line separator (Shift+Enter) also ends a
// line. An empty last line (the text is empty or ends with a line end) is not a line.
QStringList sendLinesOf(const QString &text);

// The name of the character set that text for a device is written in, from the locale that the
// environment names (LC_ALL, LC_CTYPE, LANG). A plain-ASCII locale such as C, an unknown one or
// none gives UTF-8: Chinese text must not turn into question marks. Empty on Windows, where the
// system's ANSI code page is used.
QByteArray systemTextEncoding();

class SendTool : public QObject {
    Q_OBJECT
public:
    enum class Refusal { None, NoLines, NoOpenChannel };
    enum class End {
        Completed,     // the last line of a pass went out and no further pass was asked for
        Stopped,       // stop() was called
        ChannelClosed, // the channel was not open when a line was due
        WriteFailed,   // the channel refused a line; its errorString() says why
    };
    Q_ENUM(End)

    explicit SendTool(QObject *parent = nullptr);
    ~SendTool() override;

    // The schedule, read at start(): a tick every tickMs milliseconds counted from the start (a
    // late tick does not push the later ones back), and a line at every ticksPerLine-th tick
    // (0 or less: at every tick). The owner connects timer()'s timeout to tick().
    void setPace(int tickMs, qint32 ticksPerLine);
    QTimer *timer() const { return m_timer; }

    // These may change while sending; they count from the next line on. Lines are indexed as
    // they are now: a line past the end is sent empty, and a pass ends when the index reaches
    // the count.
    void setLines(const QStringList &lines);
    void setCyclic(bool cyclic);   // read at the end of each pass
    void setLineEnd(const QByteArray &bytes);
    void setChannel(Channel *channel);

    // The character set lines are written in (an ICU or Qt name, such as "GBK"); empty: the
    // system's. Files loaded for sending are read in the same one.
    void setTextEncoding(const QByteArray &name);
    QByteArray textEncoding() const { return m_encoding; }
    QByteArray encode(const QString &text) const;
    QString decode(const QByteArray &bytes) const;

    // Sends the first line at once and the others on the schedule. Refuses, doing nothing, when
    // there are no lines or the channel is not open.
    Refusal start();
    // Ends the job. A line goes out only while the device has taken nearly all of the ones
    // before (kMaxAhead), and what the device has not taken at the stop (the system's output
    // queue too) is dropped, so nothing trickles on after it. Keys typed or sent by clients
    // after the stop go out as ever.
    void stop();
    static constexpr qint64 kMaxAhead = 512;
    // One tick of the schedule.
    void tick();

    bool isRunning() const { return m_running; }
    qint32 ticksPerLine() const { return m_ticksPerLine; }
    int nextLine() const { return m_next; }          // index, from 0, of the line due next
    int lineCount() const { return int(m_lines.size()); }
    int passesCompleted() const { return m_passes; }
    QString errorString() const { return m_error; }

signals:
    // A line went out: its number (from 1) of the lines there are now, in pass `pass` (from 1).
    void lineSent(int number, int count, int pass);
    // A pass of cyclic sending ended; the next one starts at the first line.
    void passCompleted(int passes);
    void finished(SendTool::End end);

private:
    void sendLine();
    void finish(End end);

    QTimer *m_timer = nullptr;
    QPointer<Channel> m_channel;
    QStringList m_lines;
    QByteArray m_lineEnd = "\r\n";
    QByteArray m_encoding;
    mutable QStringEncoder m_encoder;
    mutable QStringDecoder m_decoder;
    qint32 m_ticksPerLine = 1;
    qint32 m_ticks = 0;   // ticks since the last line, never past m_ticksPerLine
    int m_next = 0;
    int m_passes = 0;
    bool m_cyclic = false;
    bool m_running = false;
    QString m_error;
};
