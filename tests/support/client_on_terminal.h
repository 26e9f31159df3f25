#pragma once
// A standard client (inetutils' or busybox's telnet, socat, nc) run as a user runs it: on a
// terminal of its own (a pseudo-terminal in raw mode, so that what it prints arrives as it is),
// typing into it and reading its screen. Reads never block: tests wait with QTRY_* or
// QTest::qWaitFor while the event loop runs.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

class ClientOnTerminal {
public:
    // `command`: the program and its arguments, e.g. {"busybox", "telnet", "127.0.0.1", "23"}.
    explicit ClientOnTerminal(const QStringList &command)
    {
        std::vector<QByteArray> words;
        for (const QString &word : command)
            words.push_back(word.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        m_pid = ::forkpty(&m_terminal, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            termios raw{};
            ::tcgetattr(STDIN_FILENO, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (m_terminal >= 0)
            ::fcntl(m_terminal, F_SETFL, ::fcntl(m_terminal, F_GETFL) | O_NONBLOCK);
    }

    ~ClientOnTerminal()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_terminal >= 0)
            ::close(m_terminal);
    }

    ClientOnTerminal(const ClientOnTerminal &) = delete;
    ClientOnTerminal &operator=(const ClientOnTerminal &) = delete;

    bool started() const { return m_pid > 0 && m_terminal >= 0; }

    // Keys typed on its terminal.
    void type(const QByteArray &keys) { (void)::write(m_terminal, keys.constData(), size_t(keys.size())); }

    // Everything it has printed so far.
    const QByteArray &screen()
    {
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_terminal, buffer, sizeof buffer)) > 0;)
            m_screen.append(buffer, n);
        return m_screen;
    }

private:
    pid_t m_pid = -1;
    int m_terminal = -1;
    QByteArray m_screen;
};
