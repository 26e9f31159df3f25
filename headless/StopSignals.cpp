#include "headless/StopSignals.h"

#include <QSocketNotifier>
#include <QString>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
#ifdef Q_OS_UNIX
constexpr int kWatched[] = {SIGTERM, SIGINT, SIGHUP};   // SIGHUP: the terminal it ran in was closed
int signalPipe[2] = {-1, -1};

// Async-signal-safe: one write, errno kept for the code the signal interrupted.
void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
    errno = savedErrno;
}
#endif
} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readPipe);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kWatched)
        ::sigaction(number, &action, nullptr);
#endif
}

StopSignals::~StopSignals()
{
#ifdef Q_OS_UNIX
    if (!m_notifier)
        return;
    for (const int number : kWatched)
        ::signal(number, SIG_DFL);
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
#endif
}

QString StopSignals::nameOf(int signalNumber)
{
#ifdef Q_OS_UNIX
    if (signalNumber == SIGTERM)
        return QStringLiteral("SIGTERM");
    if (signalNumber == SIGINT)
        return QStringLiteral("SIGINT");
    if (signalNumber == SIGHUP)
        return QStringLiteral("SIGHUP");
#endif
    return QStringLiteral("signal %1").arg(signalNumber);
}

void StopSignals::readPipe()
{
#ifdef Q_OS_UNIX
    unsigned char numbers[16];
    const ssize_t got = ::read(signalPipe[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < got; ++i)
        emit arrived(numbers[i]);
#endif
}
