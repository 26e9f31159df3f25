#include "headless/Serve.h"

#include "headless/HeadlessServer.h"
#include "headless/ServeOptions.h"
#include "headless/StopSignals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// A line end inside a message (a system's error text, a value typed on the command line) would
// split one event into two lines: control characters become blanks.
QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return text;
}

// One line on standard error: the time, "->" and the message, as the window's log shows it but
// with a date and time that read the same under every locale.
void writeLogLine(const QString &message)
{
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                         + QStringLiteral("->") + oneLine(message);
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void writeLine(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    if (!bytes.endsWith('\n'))
        std::fputc('\n', stream);
    std::fflush(stream);
}

const QString kWindowUsage = QStringLiteral(
    "Usage: varnex\n"
    "Opens Varnex's window: a serial or telnet terminal that can also share its serial port or telnet\n"
    "session with network clients.\n"
    "\n");

} // namespace

bool runsWithoutWindow(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        for (const char *option : {"--serve", "--help", "-h", "-?", "--help-all", "--version", "-v"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

int serve(int argc, char **argv)
{
#ifdef SIGPIPE
    // A reader of standard error that went away (a restarted log collector) must not end sharing.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Varnex"));
    application.setApplicationVersion(QStringLiteral(VARNEX_VERSION));

    const ServeRequest request = parseServeArguments(QCoreApplication::arguments());
    switch (request.kind) {
    case ServeRequest::Kind::Help:
        writeLine(stdout, QCoreApplication::arguments().contains(QStringLiteral("--serve")) ? request.text
                                                                                           : kWindowUsage + request.text);
        return HeadlessServer::kStopped;
    case ServeRequest::Kind::Version:
        writeLine(stdout, QStringLiteral("Varnex ") + QCoreApplication::applicationVersion());
        return HeadlessServer::kStopped;
    case ServeRequest::Kind::Invalid:
        writeLine(stderr, QStringLiteral("varnex --serve: %1 (see varnex --serve --help)").arg(oneLine(request.text)));
        return HeadlessServer::kBadUsage;
    case ServeRequest::Kind::Run:
        break;
    }

    StopSignals stopSignals;
    HeadlessServer server(request.config, QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
    QObject::connect(&server, &HeadlessServer::logLine, &writeLogLine);
    // Queued: the server may end from inside an event of one of its ports.
    QObject::connect(&server, &HeadlessServer::finished, &application, &QCoreApplication::exit, Qt::QueuedConnection);
    QObject::connect(&stopSignals, &StopSignals::arrived, &server, [&server](int number) {
        server.stop(QStringLiteral("收到%1，停止共享").arg(StopSignals::nameOf(number)));
    });
    if (!server.start())
        return HeadlessServer::kFailed;
    return QCoreApplication::exec();
}
