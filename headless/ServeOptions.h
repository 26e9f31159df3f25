#pragma once
// What `varnex --serve` is to share and how: the command line first, then the stored settings
// for every value the command line leaves out, as the window would use them, then the
// window's defaults. Everything is checked here, before anything is opened.
#include "components/ClientAccess.h"
#include "components/ComPort.h"
#include "core/settings/stored_settings.h"
#include "web/WebFront.h"

#include <QString>
#include <QStringList>

struct ServeConfig {
    enum class Source { Serial, Telnet };
    enum class Capture {
        Off,
        ProgramFolder,   // a new automatic file in the program's folder, else in the documents folder
        Folder,          // a new automatic file in capturePath
        File,            // capturePath, continued at its end when it exists
    };

    Source source = Source::Serial;
    // Serial: COMn, or a device given by its path (used as it stands), at this speed and framing.
    int comNumber = ComPort::kFirstComNumber;
    QString devicePath;
    qint32 baud = 0;               // set from the options, the stored value or its default
    SerialFraming framing;
    // Telnet: the host and its port (a number or a service name).
    QString telnetHost;
    QString telnetPort;

    QString sharePort;             // decimal; "0" lets the system pick a free one
    qint32 firstSessionPort = stored::kStartClientPort.fallback;
    bool randomSessionPorts = false;   // firstSessionPort was drawn at random
    qint32 maxClients = stored::kMaxSockNum.fallback;
    bool readOnly = false;
    bool exitOnDeviceLoss = false;   // a lost device ends the service, rather than waiting for it
    bool replayScreen = false;       // a joining client first gets the current screen
    // Where the ports listen and who may join; the allow-list as typed, for the log.
    ClientAccess access;
    QString allowText;
    // The browser's port (empty: none), and how its page shows the console: the terminal's
    // encoding, colours and font as the window has them.
    QString webPort;
    text::Encoding encoding = text::Encoding::Utf8;
    WebFront::Look webLook;

    Capture capture = Capture::Off;
    QString capturePath;
    bool captureLineStamps = false;

    // Stored values that could not be read and were left at their defaults.
    QStringList rejectedSettings;

    // The serial port as the log names it: "COM3", or the device's path.
    QString serialLabel() const;
};

struct ServeRequest {
    enum class Kind { Run, Help, Version, Invalid };
    Kind kind = Kind::Invalid;
    ServeConfig config;
    QString text;   // Help: the help text; Invalid: the one-line reason
};

// `arguments` as the program got them: the program's name first, --serve among the rest.
ServeRequest parseServeArguments(const QStringList &arguments);
