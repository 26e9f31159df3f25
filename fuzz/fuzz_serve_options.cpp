// `varnex --serve` options as anyone may type them: the input is cut into arguments at each
// newline or NUL, after "varnex --serve". Whatever they are, the parser answers with a request
// of one kind; a reason for a refusal is one line; and a configuration it accepts is one the
// service can start with: ports in range, session ports within 1..65535 and apart from the
// share port, a client limit within its bounds, a serial port or a telnet host named.
//
// No stored setting counts (an empty settings folder) and no file is read: the password file
// option is left out, and paths are only looked at as names.
#include "headless/ServeOptions.h"
#include "core/text/port_number.h"
#include "fuzz_input.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::optional<std::uint16_t> portOf(const QString &text)
{
    return text::parsePortNumber(text.toStdString(), text::PortZero::LetSystemChoose);
}

void checkRun(const ServeConfig &c)
{
    FUZZ_CHECK(portOf(c.sharePort).has_value());
    FUZZ_CHECK(c.maxClients >= stored::kMaxSockNum.low && c.maxClients <= stored::kMaxSockNum.high);
    if (c.randomSessionPorts) {
        FUZZ_CHECK(c.firstSessionPort >= 10000 && c.firstSessionPort < 20000);
    } else {
        const qint64 last = qint64(c.firstSessionPort) + c.maxClients - 1;
        FUZZ_CHECK(c.firstSessionPort >= 1 && last <= stored::kHighestPort);
        const qint64 share = c.sharePort.toLongLong();
        FUZZ_CHECK(share < c.firstSessionPort || share > last);
    }
    for (const QString &port : {c.access.directPort, c.access.rawPort})
        FUZZ_CHECK(port.isEmpty() || portOf(port).has_value());
    if (c.source == ServeConfig::Source::Telnet) {
        FUZZ_CHECK(!c.telnetHost.isEmpty() && !c.telnetPort.isEmpty());
    } else {
        FUZZ_CHECK(c.baud >= 1);
        FUZZ_CHECK(!c.devicePath.isEmpty()
                   || (c.comNumber >= ComPort::kFirstComNumber && c.comNumber <= ComPort::kLastComNumber));
    }
    if (c.capture == ServeConfig::Capture::Folder || c.capture == ServeConfig::Capture::File)
        FUZZ_CHECK(!c.capturePath.isEmpty());
    FUZZ_CHECK(c.rejectedSettings.isEmpty());   // nothing is stored
    FUZZ_CHECK(c.access.passwordFile.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // An empty settings folder of our own.
    static char folder[] = "/tmp/varnex-fuzz-serve-XXXXXX";
    if (!mkdtemp(folder))
        std::abort();
    std::atexit([] { rmdir(folder); });   // only read, so still empty
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("HOME", folder, 1);
    static int argc = 1;
    static char name[] = "varnex";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QStringList arguments{QStringLiteral("varnex"), QStringLiteral("--serve")};
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.find('\0'));
        const std::string_view argument = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const QString text = QString::fromUtf8(argument.data(), qsizetype(argument.size()));
        if (text.contains(QStringLiteral("password")))
            continue;   // would read a file
        arguments << text;
    }
    if (arguments.size() > 64)
        return 0;

    const ServeRequest request = parseServeArguments(arguments);
    switch (request.kind) {
    case ServeRequest::Kind::Run:
        FUZZ_CHECK(request.text.isEmpty());
        checkRun(request.config);
        break;
    case ServeRequest::Kind::Invalid:
        FUZZ_CHECK(!request.text.isEmpty());
        FUZZ_CHECK(!request.text.contains(u'\n'));
        break;
    case ServeRequest::Kind::Help:
        FUZZ_CHECK(request.text.startsWith(QStringLiteral("Usage: varnex --serve")));
        break;
    case ServeRequest::Kind::Version:
        break;
    }
    // The same arguments, the same answer (a drawn first session port aside).
    const ServeRequest again = parseServeArguments(arguments);
    FUZZ_CHECK(again.kind == request.kind && again.text == request.text);
    return 0;
}
