/*
 * Turns the command line, the settings file and the defaults into one ServeConfig, or into a help,
 * version or error answer. Options declares what the parser accepts, Reader looks a value up as
 * option, then stored setting, then default, and parseServeArguments() drives both. Syntax,
 * repeats and conflicts are refused first; then the values are read. Reader keeps the first
 * problem it meets and reading goes on with a substitute value, so its `problem` must be looked at
 * before the configuration is handed out as runnable.
 */
#include "headless/ServeOptions.h"

#include "components/ClientAccess.h"
#include "components/SessionPasswords.h"
#include "components/SettingsStore.h"
#include "components/TextEncoding.h"
#include "core/share/admission.h"
#include "core/text/decimal.h"
#include "core/text/port_number.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace {

// Speeds are returned as qint32, so this is the largest one that check() can hand back.
constexpr qint64 kMostBaud = std::numeric_limits<qint32>::max();

// The order of these four lists matters: choice() returns a position in them, and a stored setting
// is used as such a position too. Moving an entry would change what an existing settings file
// means.
const QStringList kDataBits{QStringLiteral("8"), QStringLiteral("7"), QStringLiteral("6"), QStringLiteral("5")};
const QStringList kStopBits{QStringLiteral("1"), QStringLiteral("2")};
const QStringList kParities{QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even"),
                            QStringLiteral("mark"), QStringLiteral("space")};
const QStringList kFlowControls{QStringLiteral("none"), QStringLiteral("hardware"), QStringLiteral("software")};

// Follows the parser's own option list in the help; %1 becomes the settings folder.
const QString kHelpEnd = QStringLiteral(
    "\n"
    "Runs with no window and needs no display. Shares one serial port (--com or --device) or one\n"
    "telnet host (--telnet) on the share port: clients are handed a session port each, as by the\n"
    "window's server modes. A value left out comes from the settings file in %1, as the\n"
    "window uses it, else the window's default. The settings file is only read, never written.\n"
    "The event log goes to standard error, one line each with its time.\n"
    "SIGTERM, SIGINT or SIGHUP (its terminal closed) stops sharing as the window's stop button does.\n"
    "\n"
    "Exit status: 0 stopped by SIGTERM, SIGINT or SIGHUP; 1 the device, the telnet host, the share port or\n"
    "the capture file could not be opened, or the device or host was lost; 2 a bad option or value.\n");

QString nameOf(std::string_view key)
{
    return SettingsStore::nameOf(key);
}

QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A stored text's default, where the text is a number.
qint32 numberOf(const stored::Text &setting)
{
    // A default that does not parse as a number would give 0 here.
    return text::parseDecimal(setting.fallback).value_or(0);
}

// The parser's options with their help texts. Names and defaults are taken from the `stored`
// definitions where possible, so the help follows a change there. Each option has a single name,
// which the repeat check and the messages rely on when they take names().constFirst().
struct Options {
    QCommandLineOption serve{QStringLiteral("serve"), QStringLiteral("Share with no window (this mode).")};
    QCommandLineOption com{QStringLiteral("com"),
                           QStringLiteral("Share serial port COM<n>, %1 to %2 (stored: %3; default COM1).")
                               .arg(ComPort::kFirstComNumber).arg(ComPort::kLastComNumber).arg(nameOf(stored::kComNum.key)),
                           QStringLiteral("n")};
    QCommandLineOption device{QStringLiteral("device"),
                              QStringLiteral("Share the serial device at <path>, used as it stands, e.g. /dev/ttyUSB0."),
                              QStringLiteral("path")};
    QCommandLineOption baud{QStringLiteral("baud"),
                            QStringLiteral("Serial speed (stored: %1; default %2).")
                                .arg(nameOf(stored::kComBaud.key), textOf(stored::kComBaud.fallback)),
                            QStringLiteral("rate")};
    QCommandLineOption dataBits{QStringLiteral("data-bits"),
                                QStringLiteral("8, 7, 6 or 5 (stored: %1; default 8).").arg(nameOf(stored::kComDataBit.key)),
                                QStringLiteral("n")};
    QCommandLineOption stopBits{QStringLiteral("stop-bits"),
                                QStringLiteral("1 or 2 (stored: %1; default 1).").arg(nameOf(stored::kComStopBit.key)),
                                QStringLiteral("n")};
    QCommandLineOption parity{QStringLiteral("parity"),
                              QStringLiteral("none, odd, even, mark or space (stored: %1; default none).")
                                  .arg(nameOf(stored::kComParitBit.key)),
                              QStringLiteral("kind")};
    QCommandLineOption flow{QStringLiteral("flow"),
                            QStringLiteral("Flow control: none, hardware or software (stored: %1; default none).")
                                .arg(nameOf(stored::kComFlowBit.key)),
                            QStringLiteral("kind")};
    QCommandLineOption telnet{QStringLiteral("telnet"),
                              QStringLiteral("Share a telnet session to <host>, at <port> (a number or a service name; "
                                             "stored: %1; default %2).")
                                  .arg(nameOf(stored::kTelnetPortNum.key), textOf(stored::kTelnetPortNum.fallback)),
                              QStringLiteral("host[:port]")};
    QCommandLineOption sharePort{QStringLiteral("share-port"),
                                 QStringLiteral("TCP port clients connect to first; 0 lets the system pick one (stored: "
                                                "%1, or %2 with --telnet; default %3).")
                                     .arg(nameOf(stored::kSerPort.key), nameOf(stored::kTelnetSerPort.key),
                                          textOf(stored::kSerPort.fallback)),
                                 QStringLiteral("port")};
    QCommandLineOption sessionPort{QStringLiteral("session-port"),
                                   QStringLiteral("First session port: clients get <port>, <port>+1, ... (stored: "
                                                  "%1 when %2 is 0; default %3).")
                                       .arg(nameOf(stored::kStartClientPort.key), nameOf(stored::kRndFlag.key))
                                       .arg(stored::kStartClientPort.fallback),
                                   QStringLiteral("port")};
    QCommandLineOption randomPorts{QStringLiteral("random-ports"),
                                   QStringLiteral("Draw the first session port at random, 10000 to 19998 (stored: "
                                                  "%1; on by default).").arg(nameOf(stored::kRndFlag.key))};
    QCommandLineOption maxClients{QStringLiteral("max-clients"),
                                  QStringLiteral("Most clients at once, %1 to %2 (stored: %3; default %4).")
                                      .arg(stored::kMaxSockNum.low).arg(stored::kMaxSockNum.high)
                                      .arg(nameOf(stored::kMaxSockNum.key)).arg(stored::kMaxSockNum.fallback),
                                  QStringLiteral("n")};
    QCommandLineOption readOnly{QStringLiteral("read-only"),
                                QStringLiteral("Clients only receive; what they send is dropped (stored: %1).")
                                    .arg(nameOf(stored::kOnlyReceive.key))};
    QCommandLineOption readWrite{QStringLiteral("read-write"), QStringLiteral("Clients may send to the device.")};
    QCommandLineOption capture{QStringLiteral("capture"),
                               QStringLiteral("Capture what the device sends: in a new file Record(<date> <time>).txt "
                                              "when <path> is a folder (or ends with /), else appended to the file "
                                              "<path>. Without it the stored %1 decides: a new file in the "
                                              "program's folder, else in Documents/Varnex.")
                                   .arg(nameOf(stored::kAutoSave.key)),
                               QStringLiteral("path")};
    QCommandLineOption noCapture{QStringLiteral("no-capture"),
                                 QStringLiteral("No capture, whatever %1 says.").arg(nameOf(stored::kAutoSave.key))};
    QCommandLineOption listen{QStringLiteral("listen"),
                              QStringLiteral("Listen on this local address only, IPv4 or IPv6, for the share port and "
                                             "the session ports (stored: %1; default: every address).")
                                  .arg(nameOf(stored::kListenAddress.key)),
                              QStringLiteral("address")};
    QCommandLineOption allow{QStringLiteral("allow"),
                             QStringLiteral("Serve only clients from these addresses or networks, e.g. "
                                            "10.0.0.0/8,192.168.1.7 (stored: %1; default: any).")
                                 .arg(nameOf(stored::kAllowList.key)),
                             QStringLiteral("list")};
    QCommandLineOption directPort{QStringLiteral("direct-port"),
                                  QStringLiteral("Also serve telnet clients straight on <port>, no hand-off "
                                                 "(stored: %1; default: none).")
                                      .arg(nameOf(stored::kDirectPort.key)),
                                  QStringLiteral("port")};
    QCommandLineOption rawPort{QStringLiteral("raw-port"),
                               QStringLiteral("Also serve plain TCP clients on <port>, bytes as they are, no telnet "
                                              "(socat, nc, pyserial socket://) (stored: %1; default: none).")
                                   .arg(nameOf(stored::kRawPort.key)),
                               QStringLiteral("port")};
    QCommandLineOption webPort{QStringLiteral("web-port"),
                               QStringLiteral("Also serve the console to web browsers on <port>: a page with a "
                                              "terminal, under the same address, allow-list, limit and passwords "
                                              "(stored: %1; default: none).")
                                   .arg(nameOf(stored::kWebPort.key)),
                               QStringLiteral("port")};
    QCommandLineOption rawWatchers{QStringLiteral("raw-port-watchers"),
                                   QStringLiteral("Raw port clients only watch; needed with --password-file "
                                                  "(stored: %1).")
                                       .arg(nameOf(stored::kRawWatchers.key))};
    QCommandLineOption exitOnDeviceLoss{QStringLiteral("exit-on-device-loss"),
                                        QStringLiteral("End with exit status 1 when the serial device or the telnet "
                                                       "host's link goes away, for a service manager to start it "
                                                       "again (default: keep every client and make it again).")};
    QCommandLineOption replayScreen{QStringLiteral("replay-screen"),
                                    QStringLiteral("A client that joins first gets the console's current screen, "
                                                   "then the live output (stored: %1).")
                                        .arg(nameOf(stored::kReplayScreen.key))};
    QCommandLineOption passwordFile{QStringLiteral("password-file"),
                                    QStringLiteral("Ask each client for a password from <file>: a line \"writer "
                                                   "PASSWORD\" lets it type, a line \"watcher PASSWORD\" lets it "
                                                   "watch only. Only its owner may read the file (chmod 600). "
                                                   "(stored: %1; default: no passwords).")
                                        .arg(nameOf(stored::kPasswordFile.key)),
                                    QStringLiteral("file")};
    QCommandLineOption lineStamps{QStringLiteral("capture-line-stamps"),
                                  QStringLiteral("Begin each captured line with its time of arrival (stored: %1).")
                                      .arg(nameOf(stored::kCaptureLineTimeStamps.key))};

    // Feeds both the parser and the check for repeated options. An option declared above but left
    // out here would be refused as unknown.
    QList<QCommandLineOption> all() const
    {
        return {serve, com, device, baud, dataBits, stopBits, parity, flow, telnet, sharePort, sessionPort,
                randomPorts, maxClients, readOnly, readWrite, exitOnDeviceLoss, replayScreen, listen, allow, passwordFile, directPort, rawPort, rawWatchers, webPort, capture, noCapture, lineStamps};
    }
};

// A stored colour (0x00BBGGRR) as a page writes it.
QString webColour(quint32 stored)
{
    // Swaps the outer two bytes and keeps the middle one: 0x00112233 has red 33, green 22 and blue
    // 11, and becomes 0x332211, written "#332211". The padding to six digits matters when red is
    // small: 0x00FF0000 is pure blue and must read "#0000ff", not "#ff".
    const quint32 rgb = ((stored & 0xFF) << 16) | (stored & 0xFF00) | ((stored >> 16) & 0xFF);
    return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0'));
}

// Names a setting in an error message together with its folder, so that someone who typed no such
// option can find the value to correct.
QString storedName(std::string_view key)
{
    return QStringLiteral("stored setting %1 (%2)").arg(nameOf(key), QDir::toNativeSeparators(SettingsStore::folder()));
}

// Reads and checks the values, keeping the first problem met.
class Reader {
public:
    // Keeps references, so the parser and the store must outlive the reader.
    Reader(const QCommandLineParser &parser, SettingsStore &store) : m_parser(parser), m_store(store) {}

    // Empty as long as every value read so far was acceptable. Public because the parsing function
    // tests it between steps.
    QString problem;

    bool given(const QCommandLineOption &option) const { return m_parser.isSet(option); }
    QString value(const QCommandLineOption &option) const { return m_parser.value(option); }

    // A whole number within [low, high], from the option when given, else from the stored value,
    // else the default.
    qint32 number(const QCommandLineOption &option, std::string_view key, qint64 low, qint64 high, qint32 fallback)
    {
        // An option that was given settles the matter: if its value is bad, the stored value is
        // not tried instead, and the failure is recorded.
        if (given(option))
            return check(value(option), QStringLiteral("--") + option.names().constFirst(), low, high, fallback);
        // The raw stored text goes through the same check as a typed value, so a bad number in the
        // settings file is reported under its stored name rather than replaced in silence.
        if (const std::optional<QString> text = m_store.text(key))
            return check(*text, storedName(key), low, high, fallback);
        return fallback;
    }
    // Takes key, range and default from one stored definition, so that the command line accepts
    // the same range as that definition states.
    qint32 number(const QCommandLineOption &option, const stored::Number &setting)
    {
        return number(option, setting.key, setting.low, setting.high, setting.fallback);
    }

    // A port number, 0 letting the system choose, as number() finds it.
    quint16 port(const QCommandLineOption &option, const stored::Text &setting)
    {
        // `what` is chosen along with the text, so that the message below blames the place the
        // value came from.
        const auto [text, what] = given(option)
                                      ? std::pair(value(option), QStringLiteral("--") + option.names().constFirst())
                                      : std::pair(m_store.text(setting.key).value_or(textOf(setting.fallback)),
                                                  storedName(setting.key));
        const std::optional<quint16> port =
            text::parsePortNumber(text.trimmed().toStdString(), text::PortZero::LetSystemChoose);
        if (!port)
            fail(QStringLiteral("%1: '%2' is not a port number (0 to %3)").arg(what, text).arg(stored::kHighestPort));
        // After a failure the 0 is just a placeholder; the recorded problem keeps it from being
        // used.
        return port.value_or(0);
    }

    // The same for a port that may be left off: empty text stays empty.
    QString optionalPort(const QCommandLineOption &option, const stored::Text &setting)
    {
        const auto [text, what] = this->text(option, setting);
        // Empty and "0" differ: empty leaves the port off and returns empty text, while "0"
        // returns "0" and asks the system to pick a port.
        if (text.trimmed().isEmpty())
            return {};
        const std::optional<quint16> port =
            text::parsePortNumber(text.trimmed().toStdString(), text::PortZero::LetSystemChoose);
        if (!port)
            fail(QStringLiteral("%1: '%2' is not a port number (0 to %3)").arg(what, text).arg(stored::kHighestPort));
        return QString::number(port.value_or(0));
    }

    // The option's text, else the stored text, else the default; and how to name where it came from.
    QPair<QString, QString> text(const QCommandLineOption &option, const stored::Text &setting)
    {
        if (given(option))
            return {value(option), QStringLiteral("--") + option.names().constFirst()};
        // Returned as a pair because the callers that check the text elsewhere still need the
        // source's name for their messages.
        return {m_store.readValue(setting).value_or(textOf(setting.fallback)), storedName(setting.key)};
    }

    // The index of the option's value in `names`, else the stored list index, else 0.
    int choice(const QCommandLineOption &option, const stored::ListIndex &setting, const QStringList &names)
    {
        if (given(option)) {
            // Case and surrounding blanks do not matter: " Even " for the parity finds position 2.
            const int index = names.indexOf(value(option).trimmed().toLower());
            if (index < 0)
                fail(QStringLiteral("--%1: '%2' is not one of %3")
                         .arg(option.names().constFirst(), value(option), names.join(QStringLiteral(", "))));
            // indexOf() gives -1 for an unknown word; the caller gets 0 so that it still holds a
            // valid position while the failure is on record.
            return std::max(index, 0);
        }
        return m_store.readValue(setting).value_or(0);
    }

    // Later problems are dropped, so the message shown follows the order of reading: with `--baud
    // abc --share-port x` the speed is reported, since it is read first.
    void fail(const QString &text)
    {
        if (problem.isEmpty())
            problem = text;
    }

private:
    // Parses and then tests the range, both ends allowed. The fallback returned on failure lets
    // reading continue; it does not make the value acceptable, because fail() has been called.
    qint32 check(const QString &text, const QString &what, qint64 low, qint64 high, qint32 fallback)
    {
        const std::optional<qint32> parsed = text::parseDecimal(text.trimmed().toStdString());
        if (!parsed) {
            fail(QStringLiteral("%1: '%2' is not a whole number").arg(what, text));
            return fallback;
        }
        // The limits are 64 bits wide and the parsed number 32, so the comparison is made without
        // narrowing a limit.
        if (*parsed < low || *parsed > high) {
            fail(QStringLiteral("%1: %2 is outside %3 to %4").arg(what).arg(*parsed).arg(low).arg(high));
            return fallback;
        }
        return *parsed;
    }

    const QCommandLineParser &m_parser;
    SettingsStore &m_store;
};

// "host", "host:port", "[v6 address]" or "[v6 address]:port"; a bare address with several
// colons is all host.
bool splitHostPort(const QString &text, QString &host, QString &port)
{
    // Brackets separate the address's own colons from the one before the port: "[::1]:23" has its
    // closing bracket at index 4, which gives host "::1", rest ":23" and port "23".
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        // Text straight after the bracket, as in "[::1]23", is refused instead of being taken for
        // a port.
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return false;
        port = rest.mid(1);
        // A missing port is fine and comes back empty, but a colon with nothing behind it, as in
        // "[::1]:", is refused.
        return !host.isEmpty() && (rest.isEmpty() || !port.isEmpty());
    }
    // Exactly one colon means host and port, and both must be there: "router:" and ":23" are
    // refused. "fe80::1" has two colons and falls through to be all host.
    if (text.count(u':') == 1) {
        host = text.section(u':', 0, 0);
        port = text.section(u':', 1);
        return !host.isEmpty() && !port.isEmpty();
    }
    host = text;
    // Cleared because the caller takes an empty port to mean that none was given and then looks up
    // the stored one.
    port.clear();
    return !host.isEmpty();
}

// A port number 1 to 65535 or a service name ("telnet").
bool isPortOrService(const QString &text)
{
    if (text.isEmpty())
        return false;
    // A leading digit commits the text to being a number, so "23a" is refused rather than passed
    // on as a service name. Port 0 is refused as well, since there is nothing to connect to.
    if (text.front().isDigit())
        return text::parsePortNumber(text.toStdString(), text::PortZero::Refused).has_value();
    // Service names are limited to ASCII letters and digits, '-' and '_'. The test against 128 is
    // needed because isLetterOrNumber() also accepts letters of other scripts.
    for (const QChar c : text)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'_')
            return false;
    return true;
}

// A forward slash counts on every platform; QDir::separator() adds the backslash on Windows.
bool endsWithSeparator(const QString &path)
{
    return path.endsWith(u'/') || path.endsWith(QDir::separator());
}

} // namespace

// A device path takes precedence over the COM number, so the number has a meaning only while the
// path is empty.
QString ServeConfig::serialLabel() const
{
    return devicePath.isEmpty() ? QStringLiteral("COM%1").arg(comNumber) : devicePath;
}

// Checks run from the cheapest to those that read files: syntax, help and version, repeats,
// conflicts, then the values and how they fit together. Nothing is printed and the program is not
// ended here; the caller acts on the returned kind and text.
ServeRequest parseServeArguments(const QStringList &arguments)
{
    ServeRequest request;
    const Options o;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Varnex headless server: shares one serial port or one telnet "
                                                    "session with network clients, with no window."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions(o.all());
    // Fills the shared request and returns a copy, so that each refusal is a single return. Values
    // already read may remain in the configuration, which is why `kind` must be looked at first.
    const auto invalid = [&request](const QString &text) {
        request.kind = ServeRequest::Kind::Invalid;
        request.text = text;
        return request;
    };
    // parse() is used because process() would print its message and exit by itself, which would
    // bypass the caller's own exit status.
    if (!parser.parse(arguments)) {
        QString text = parser.errorText();
        // The caller puts a hint in brackets behind this text, so a closing full stop would stand
        // in mid-sentence.
        if (text.endsWith(u'.'))
            text.chop(1);
        return invalid(text);
    }
    if (!parser.positionalArguments().isEmpty())
        return invalid(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));
    // Answered before repeats and conflicts are looked at, so `--help` also works next to options
    // that cannot go together. Help wins when the version is asked for too.
    if (parser.isSet(help)) {
        request.kind = ServeRequest::Kind::Help;
        // The usage line names the program as it was started; the mode belongs in it.
        QString text = parser.helpText();
        // Replaces just the first line, up to but not including its line end, so the rest of the
        // parser's text stays where it was.
        text.replace(0, text.indexOf(u'\n'), QStringLiteral("Usage: varnex --serve [options]"));
        request.text = text + kHelpEnd.arg(QDir::toNativeSeparators(SettingsStore::folder()));
        return request;
    }
    if (parser.isSet(version)) {
        request.kind = ServeRequest::Kind::Version;
        return request;
    }
    // optionNames() lists an option once for each time it was given. Without this check `--baud
    // 9600 --baud 19200` would quietly use the last value.
    for (const QCommandLineOption &option : o.all())
        if (parser.optionNames().count(option.names().constFirst()) > 1)
            return invalid(QStringLiteral("--%1 is given more than once").arg(option.names().constFirst()));
    const auto both = [&parser](const QCommandLineOption &a, const QCommandLineOption &b) {
        return parser.isSet(a) && parser.isSet(b);
    };
    const auto conflict = [&invalid](const QCommandLineOption &a, const QCommandLineOption &b) {
        return invalid(QStringLiteral("--%1 and --%2 cannot go together").arg(a.names().constFirst(), b.names().constFirst()));
    };
    // The pairs that contradict each other. Line stamps are in the list with no capture because
    // they would have no lines to mark.
    for (const auto &[a, b] : {std::pair{o.com, o.device}, {o.readOnly, o.readWrite}, {o.capture, o.noCapture},
                               {o.sessionPort, o.randomPorts}, {o.lineStamps, o.noCapture}})
        if (both(a, b))
            return conflict(a, b);
    // With a telnet host there is no serial port to open or set up, so a serial option is refused
    // rather than ignored.
    for (const QCommandLineOption &serial : {o.com, o.device, o.baud, o.dataBits, o.stopBits, o.parity, o.flow})
        if (both(o.telnet, serial))
            return conflict(o.telnet, serial);

    // Created after the checks above, which need the command line alone.
    SettingsStore store;
    Reader read(parser, store);
    // An alias into the request: what is assigned through `c` is what the caller receives.
    ServeConfig &c = request.config;

    if (parser.isSet(o.telnet)) {
        c.source = ServeConfig::Source::Telnet;
        QString host, port;
        if (!splitHostPort(parser.value(o.telnet).trimmed(), host, port))
            return invalid(QStringLiteral("--telnet: '%1' is not host or host:port").arg(parser.value(o.telnet)));
        // A port typed with the host wins. Otherwise the stored or default one is taken, and it
        // has to pass the same test below as a typed one.
        if (port.isEmpty())
            port = store.readValue(stored::kTelnetPortNum).value_or(textOf(stored::kTelnetPortNum.fallback)).trimmed();
        if (!isPortOrService(port))
            return invalid(QStringLiteral("--telnet: '%1' is not a port number (1 to 65535) or a service name").arg(port));
        c.telnetHost = host;
        c.telnetPort = port;
    } else {
        // The order decides which port is shared: --device, --com, the stored device path, then
        // the stored COM choice. Either option therefore overrides a device path kept in the
        // settings file.
        if (parser.isSet(o.device)) {
            const QString path = parser.value(o.device).trimmed();
            if (path.isEmpty())
                return invalid(QStringLiteral("--device: no path given"));
            // Made absolute, so a relative path is resolved against the folder the program was
            // started in.
            c.devicePath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        } else if (parser.isSet(o.com)) {
            // The empty key is not looked up, since this branch runs only when the option is set.
            // The 1 serves as a placeholder after a bad value, which has been recorded by then.
            c.comNumber = read.number(o.com, {}, ComPort::kFirstComNumber, ComPort::kLastComNumber, 1);
        } else if (const QString stored = store.readValue(stored::kComDevice).value_or(QString()); !stored.isEmpty()) {
            c.devicePath = stored;   // the device the window's list chose by its path
        } else {
            // The stored value is a position counted from 0, not a port number, hence the
            // addition: position 0 is the first COM number.
            c.comNumber = store.readValue(stored::kComNum).value_or(0) + ComPort::kFirstComNumber;
        }
        c.baud = read.number(o.baud, stored::kComBaud.key, 1, kMostBaud, numberOf(stored::kComBaud));
        c.framing = serialFramingFromLists(read.choice(o.dataBits, stored::kComDataBit, kDataBits),
                                           read.choice(o.stopBits, stored::kComStopBit, kStopBits),
                                           read.choice(o.parity, stored::kComParitBit, kParities),
                                           read.choice(o.flow, stored::kComFlowBit, kFlowControls));
    }

    // Serial and telnet sharing keep separate stored share ports, so the source must be settled
    // before this line.
    const stored::Text &storedSharePort = c.source == ServeConfig::Source::Telnet ? stored::kTelnetSerPort : stored::kSerPort;
    c.sharePort = QString::number(read.port(o.sharePort, storedSharePort));
    c.maxClients = read.number(o.maxClients, stored::kMaxSockNum);
    // Comes from the command line alone; no stored setting is consulted.
    c.exitOnDeviceLoss = parser.isSet(o.exitOnDeviceLoss);
    // The option can switch this on but not off: a stored "on" holds even when the option is
    // absent. The raw watchers and the line stamps below are combined in the same way.
    c.replayScreen = parser.isSet(o.replayScreen)
                     || store.readValue(stored::kReplayScreen).value_or(stored::kReplayScreen.fallback);
    c.access.directPort = read.optionalPort(o.directPort, stored::kDirectPort);
    c.access.rawPort = read.optionalPort(o.rawPort, stored::kRawPort);
    c.access.rawWatchers = parser.isSet(o.rawWatchers)
                    || store.readValue(stored::kRawWatchers).value_or(stored::kRawWatchers.fallback);
    c.webPort = read.optionalPort(o.webPort, stored::kWebPort);
    c.encoding = encodingNamed(store.readValue(stored::kTerminalEncoding).value_or(QString()));
    c.webLook.background = webColour(store.readValue(stored::kBackColor).value_or(stored::kBackColor.fallback));
    c.webLook.foreground = webColour(store.readValue(stored::kForeColor).value_or(stored::kForeColor.fallback));
    c.webLook.fontFamily = store.readValue(stored::kFontName).value_or(QString::fromUtf8(stored::kFontName.fallback));
    const bool storedRandom = store.readValue(stored::kRndFlag).value_or(stored::kRndFlag.fallback);
    // Giving --session-port overrules a stored wish for random ports, so `--session-port 7000`
    // starts at 7000 even when the stored flag is on. With neither option the stored flag decides.
    c.randomSessionPorts = parser.isSet(o.randomPorts) || (!parser.isSet(o.sessionPort) && storedRandom);
    if (c.randomSessionPorts) {
        c.firstSessionPort = share::randomFirstSessionPort(QRandomGenerator::global()->generate());
    } else {
        c.firstSessionPort = read.number(o.sessionPort, stored::kStartClientPort);
        // Computed in 64 bits and with the last port included: first port 65530 and 10 clients
        // give 65539, which is past the highest port and refused.
        const qint64 last = qint64(c.firstSessionPort) + c.maxClients - 1;
        // Skipped once a value has failed, because the numbers compared here may then be
        // substitutes that nobody asked for.
        if (read.problem.isEmpty() && last > stored::kHighestPort)
            read.fail(QStringLiteral("session ports %1 to %2 go past %3: lower the first session port or the "
                                     "number of clients")
                          .arg(c.firstSessionPort).arg(last).arg(stored::kHighestPort));
        // Both ends of the session range are taken: with first port 7000 and 5 clients, share
        // ports 7000 to 7004 are refused and 7005 is accepted.
        const qint64 sharePort = c.sharePort.toLongLong();
        if (read.problem.isEmpty() && sharePort >= c.firstSessionPort && sharePort <= last)
            read.fail(QStringLiteral("--share-port %1 is one of the session ports %2 to %3: choose a share port "
                                     "outside them, or move them with --session-port")
                          .arg(sharePort).arg(c.firstSessionPort).arg(last));
    }
    // Receives the reason from the helper functions below; it is separate from read.problem, where
    // the reason arrives with its source put in front.
    QString problem;
    const auto [listenText, listenFrom] = read.text(o.listen, stored::kListenAddress);
    if (const auto address = listenAddressFrom(listenText, &problem))
        c.access.listenAddress = *address;
    else
        read.fail(listenFrom + QStringLiteral(": ") + problem);
    const auto [allowText, allowFrom] = read.text(o.allow, stored::kAllowList);
    if (const auto networks = allowListFrom(allowText, &problem))
        c.access.allowList = *networks;
    else
        read.fail(allowFrom + QStringLiteral(": ") + problem);
    // The text is kept beside the parsed networks because the log line about sharing shows the
    // list as it was written.
    c.allowText = allowText.trimmed();
    // Read here to refuse a file that cannot be used before anything opens; read again when
    // sharing starts.
    const auto [passwordPath, passwordFrom] = read.text(o.passwordFile, stored::kPasswordFile);
    // Trimmed before the test for emptiness, so a path of blanks means no password file instead of
    // a file that cannot be found.
    c.access.passwordFile = passwordPath.trimmed();
    if (!c.access.passwordFile.isEmpty() && !SessionPasswords::load(c.access.passwordFile, &problem))
        read.fail(passwordFrom + QStringLiteral(": ") + problem);
    // A raw connection carries bytes as they are, with no exchange in which to ask. With a
    // password file set, raw clients are therefore accepted only as watchers, wherever the two
    // settings came from.
    if (read.problem.isEmpty() && !c.access.rawPort.isEmpty() && !c.access.passwordFile.isEmpty() && !c.access.rawWatchers)
        read.fail(QStringLiteral("--raw-port: a raw client cannot be asked for a password; add --raw-port-watchers "
                                 "to let raw clients only watch"));
    // Either option settles the question without reading the stored flag, so an unreadable stored
    // flag does no harm then.
    if (parser.isSet(o.readOnly) || parser.isSet(o.readWrite)) {
        c.readOnly = parser.isSet(o.readOnly);
    } else {
        c.readOnly = store.readValue(stored::kOnlyReceive).value_or(stored::kOnlyReceive.fallback);
        // Must follow the readValue() call, which is where a bad value is noticed. Other rejected
        // settings are logged at the start and sharing goes on, but this one decides whether
        // clients may type, so a default is not allowed to stand in for it.
        if (store.rejected().contains(nameOf(stored::kOnlyReceive.key)))
            read.fail(QStringLiteral("the stored %1 cannot be read (1 or 0): correct it, or give --read-only or --read-write")
                          .arg(nameOf(stored::kOnlyReceive.key)));
    }

    if (parser.isSet(o.capture)) {
        const QString path = parser.value(o.capture).trimmed();
        // The capture checks return at once instead of going through fail(), so their message is
        // given even when an earlier value was bad.
        if (path.isEmpty())
            return invalid(QStringLiteral("--capture: no path given"));
        const QFileInfo info(path);
        // A closing separator makes it a folder even if it does not exist yet: "logs/" is a folder
        // either way, while "logs" is one only if such a folder is there, and a file name
        // otherwise.
        if (info.isDir() || endsWithSeparator(path)) {
            c.capture = ServeConfig::Capture::Folder;
            c.capturePath = QDir::toNativeSeparators(info.absoluteFilePath());
        } else {
            // The file itself may be missing or already have contents, since it is appended to,
            // but its folder must exist. Refusing here reports a bad value before any port is
            // opened.
            if (!info.absoluteDir().exists())
                return invalid(QStringLiteral("--capture: the folder %1 does not exist")
                                   .arg(QDir::toNativeSeparators(info.absolutePath())));
            c.capture = ServeConfig::Capture::File;
            c.capturePath = QDir::toNativeSeparators(info.absoluteFilePath());
        }
    } else if (!parser.isSet(o.noCapture) && store.readValue(stored::kAutoSave).value_or(stored::kAutoSave.fallback)) {
        // Reached when neither capture option was given and the stored flag, or its default, is
        // on.
        c.capture = ServeConfig::Capture::ProgramFolder;
    }
    c.captureLineStamps = parser.isSet(o.lineStamps)
                          || store.readValue(stored::kCaptureLineTimeStamps).value_or(stored::kCaptureLineTimeStamps.fallback);

    // The one place where problems recorded by the reader turn into a refusal, so a new
    // read.fail() call has to come before it.
    if (!read.problem.isEmpty())
        return invalid(read.problem);
    // Taken after the last read, since settings are added to the list as they are read. The server
    // logs them when it starts.
    c.rejectedSettings = store.rejected();
    request.kind = ServeRequest::Kind::Run;
    return request;
}
