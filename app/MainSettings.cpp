// The stored settings: the main window's share, read at creation and written at close; the
// settings dialog's share, read when the dialog joins the window; and what the dialog hands back
// when it is confirmed, applied and stored here.
#include "app/MainWindow.h"
#include "app/ClientPanel.h"
#include "app/ProgramState.h"
#include "app/SendWindow.h"
#include "app/SerialServerPanel.h"
#include "app/StoredColour.h"
#include "app/TelnetServerPanel.h"
#include "app/TerminalEncodingSetting.h"
#include "components/ClientAccess.h"
#include "components/ComPort.h"
#include "components/SessionPasswords.h"
#include "components/SettingsStore.h"
#include "console/SessionCapture.h"
#include "core/share/admission.h"
#include "server/SharingHost.h"
#include "servermode/SerialSharing.h"
#include "termview/TerminalView.h"
#include "windows/Fonts.h"
#include "windows/SettingsDialog.h"

#include <QMessageBox>
#include <QRandomGenerator>

#include <optional>

namespace {

// Reads the stored value into `value` when there is one.
template <class Setting, class Value> void readInto(SettingsStore &store, const Setting &setting, Value &value)
{
    if (const auto stored = store.readValue(setting))
        value = *stored;
}

SerialFraming framingOf(const SerialFramingChoice &lists)
{
    return serialFramingFromLists(lists.dataBits, lists.stopBits, lists.parity, lists.flowControl);
}

void storeFont(SettingsStore &store, const QFont &font)
{
    store.writeValue(stored::kFontName, font.family());
    store.writeValue(stored::kFontSize, pointsOf(font));
}

} // namespace

void TMainForm::LoadSettings()
{
    SettingsStore store;
    m_state.TerminalEncoding = storedTerminalEncoding(store);
    applyTerminalEncoding(m_state, TTDisp, SendConfig->sendTool);
    if (!store.exists()) {
        TTDisp->setBackgroundColour(kNavy);
        return;
    }
    readInto(store, stored::kMaxSockNum, m_state.MaxSockNum);
    readInto(store, stored::kStartClientPort, m_state.StartClientPort);
    readInto(store, stored::kOnlyReceive, m_state.OnlyReceive);
    readInto(store, stored::kReplayScreen, m_state.ReplayScreen);
    readInto(store, stored::kAutoSave, m_state.AutoSave);
    readInto(store, stored::kCaptureLineTimeStamps, m_state.CaptureLineTimeStamps);
    readInto(store, stored::kCursorGuard, m_state.CursorGuard);
    loadAccess(store);
    readInto(store, stored::kAnswerback, m_state.Answerback);
    TTDisp->setAnswerback(m_state.Answerback.toUtf8());
    for (ModeGroup *group : std::initializer_list<ModeGroup *>{m_serialGroup, m_clientGroup, m_telnetGroup})
        group->loadFields(store);
    const auto back = store.readValue(stored::kBackColor);
    TTDisp->setBackgroundColour(back ? fromStoredColour(*back) : kNavy);
    if (const auto v = store.readValue(stored::kForeColor))
        TTDisp->setTextColour(fromStoredColour(*v));
    QFont font = TTDisp->font();
    if (const auto v = store.readValue(stored::kFontName))
        font.setFamily(*v);
    font.setPointSize(store.readValue(stored::kFontSize).value_or(stored::kFontSize.fallback));
    TTDisp->setFont(font);
    m_rejectedSettings += store.rejected();
}

// Who may join, as stored; a value that cannot be used is skipped, as a malformed one is.
void TMainForm::loadAccess(SettingsStore &store)
{
    AccessTexts typed;
    typed.listenAddress = store.readValue(stored::kListenAddress).value_or(QString());
    typed.allowList = store.readValue(stored::kAllowList).value_or(QString());
    QString problem;
    if (!listenAddressFrom(typed.listenAddress, &problem)) {
        m_rejectedSettings << SettingsStore::nameOf(stored::kListenAddress.key);
        typed.listenAddress.clear();
    }
    if (!allowListFrom(typed.allowList, &problem)) {
        m_rejectedSettings << SettingsStore::nameOf(stored::kAllowList.key);
        typed.allowList.clear();
    }
    // A password file that cannot be used is kept: sharing then refuses to start and says why,
    // rather than letting everyone in. So is a port: opening it says what is wrong with it.
    typed.passwordFile = store.readValue(stored::kPasswordFile).value_or(QString());
    typed.directPort = store.readValue(stored::kDirectPort).value_or(QString());
    typed.rawPort = store.readValue(stored::kRawPort).value_or(QString());
    typed.rawWatchers = store.readValue(stored::kRawWatchers).value_or(stored::kRawWatchers.fallback);
    putAccessInForce(typed);
}

// The texts as typed for the dialog, and what they say for the engine.
void TMainForm::putAccessInForce(const AccessTexts &typed)
{
    QString problem;
    m_state.TypedAccess = typed;
    ClientAccess access;
    access.listenAddress = listenAddressFrom(typed.listenAddress, &problem).value_or(access.listenAddress);
    access.allowList = allowListFrom(typed.allowList, &problem).value_or(access.allowList);
    access.passwordFile = typed.passwordFile;
    access.directPort = typed.directPort;
    access.rawPort = typed.rawPort;
    access.rawWatchers = typed.rawWatchers;
    m_state.setAccess(access);
}

void TMainForm::SaveSettings()
{
    SettingsStore store;
    for (ModeGroup *group : std::initializer_list<ModeGroup *>{m_serialGroup, m_clientGroup, m_telnetGroup})
        group->saveFields(store);
    store.writeValue(stored::kForeColor, toStoredColour(TTDisp->textColour()));
    storeFont(store, TTDisp->font());
    store.writeValue(stored::kRndFlag, m_state.RndFlag);
    store.writeValue(stored::kBackColor, toStoredColour(TTDisp->backgroundColour()));
    if (!store.commit())   // the program still ends; nothing else can be done at this point
        qWarning("Varnex: the settings could not be stored in %s", qPrintable(SettingsStore::folder()));
}

// --- the settings dialog -----------------------------------------------------------------------

// The dialog hands back what the operator chose; this window applies it and stores it. The
// font and colours it starts from are the terminal's at the moment one of its dialogs opens.
void TMainForm::wireSettingsDialog()
{
    ConfigForm->setAccessChecks(
        [](const QString &text) {
            QString problem;
            return listenAddressFrom(text, &problem).has_value();
        },
        [](const QString &text) {
            QString problem;
            return allowListFrom(text, &problem).has_value();
        },
        [](const QString &path) {
            QString problem;
            if (!path.isEmpty())
                SessionPasswords::load(path, &problem);
            return problem;
        });
    ConfigForm->setLookSource([this] {
        return TerminalLook{TTDisp->font(), TTDisp->textColour(), TTDisp->backgroundColour()};
    });
    connect(ConfigForm, &TConfigForm::lookChosen, this, &TMainForm::applyChosenLook);
    connect(ConfigForm, &TConfigForm::firstSessionPortTaken, this,
            [this](qint32 port) { m_state.StartClientPort = port; });
    connect(ConfigForm, &TConfigForm::confirmed, this, &TMainForm::applyDialogSettings);
    // A client's change of the line shows where the operator sets it, so that the next OK
    // does not undo it unasked.
    connect(m_serialSharing, &SerialSharing::lineChanged, ConfigForm, [this](qint32, const SerialFraming &framing) {
        const std::array<int, 4> lists = serialFramingLists(framing);
        ConfigForm->showFraming({lists[0], lists[1], lists[2], lists[3]});
    });
    loadDialogSettings();
}

// The dialog's share of the stored settings, read when it joins this window: the four serial
// lists, applied to the serial port, and whether the first session port is drawn at random
// (it is drawn here, once). Its other values are the ones this window loaded.
void TMainForm::loadDialogSettings()
{
    DialogSettings settings;
    settings.MaxSockNum = m_state.MaxSockNum;
    settings.OnlyReceive = m_state.OnlyReceive;
    settings.ReplayScreen = m_state.ReplayScreen;
    settings.AutoSave = m_state.AutoSave;
    settings.CaptureLineTimeStamps = m_state.CaptureLineTimeStamps;
    settings.CursorGuard = m_state.CursorGuard;
    settings.TerminalEncoding = m_state.TerminalEncoding;
    settings.Access = m_state.TypedAccess;
    settings.Answerback = m_state.Answerback;
    SettingsStore store;
    if (store.exists()) {
        readInto(store, stored::kComDataBit, settings.framing.dataBits);
        readInto(store, stored::kComStopBit, settings.framing.stopBits);
        readInto(store, stored::kComParitBit, settings.framing.parity);
        readInto(store, stored::kComFlowBit, settings.framing.flowControl);
        readInto(store, stored::kRndFlag, settings.RndFlag);
        for (const QString &name : store.rejected()) {
            if (!m_rejectedSettings.contains(name))
                m_rejectedSettings << name;
        }
        const SerialFraming framing = framingOf(settings.framing);
        Sharing->run([framing](SharingEngine &engine) { engine.serialPort()->setFraming(framing); });
    }
    m_state.RndFlag = settings.RndFlag;
    if (settings.RndFlag)
        m_state.StartClientPort = share::randomFirstSessionPort(QRandomGenerator::global()->generate());
    settings.StartClientPort = m_state.StartClientPort;
    ConfigForm->showSettings(settings);
}

// The look chosen in the dialog takes effect as soon as its OK is pressed, before its numbers
// are checked.
void TMainForm::applyChosenLook(const ChosenLook &look)
{
    if (look.textColour)
        TTDisp->changeTextColour(*look.textColour);   // the text shown in the old colour too
    else if (look.font)   // the font's colour: the text colour in use when it was chosen
        TTDisp->setTextColour(TTDisp->textColour());
    if (look.font) {
        TTDisp->setCharacterSet(vt::CharSet::UsAscii);
        TTDisp->setFont(*look.font);
    }
    if (look.backgroundColour) {
        TTDisp->recolourBackground(*look.backgroundColour);   // scrollback included
        TTDisp->setBackgroundColour(*look.backgroundColour);
    }
}

// The dialog was confirmed: its values govern the next admissions, client blocks, mode starts
// and captures, the serial port takes the framing, and everything is stored.
void TMainForm::applyDialogSettings(const DialogSettings &settings, const ChosenLook &look)
{
    m_state.StartClientPort = settings.StartClientPort;
    m_state.MaxSockNum = settings.MaxSockNum;
    m_state.OnlyReceive = settings.OnlyReceive;
    m_state.ReplayScreen = settings.ReplayScreen;
    m_state.AutoSave = settings.AutoSave;
    m_state.RndFlag = settings.RndFlag;
    m_state.CaptureLineTimeStamps = settings.CaptureLineTimeStamps;
    TerminalCapture->setLineStamps(m_state.CaptureLineTimeStamps);   // a running capture too
    m_state.CursorGuard = settings.CursorGuard;
    putAccessInForce(settings.Access);
    m_state.Answerback = settings.Answerback;
    TTDisp->setAnswerback(m_state.Answerback.toUtf8());
    // An open port may refuse what the device cannot do.
    const std::optional<QString> refused = Sharing->run(
        [framing = framingOf(settings.framing)](SharingEngine &engine) -> std::optional<QString> {
            ComPort *port = engine.serialPort();
            return port->setFraming(framing) ? std::nullopt : std::optional(port->errorString());
        });
    if (refused)
        QMessageBox::warning(ConfigForm, QStringLiteral("Varnex"), *refused);

    SettingsStore store;
    if (look.font || look.textColour)
        store.writeValue(stored::kForeColor, toStoredColour(TTDisp->textColour()));
    if (look.font)
        storeFont(store, *look.font);
    if (look.backgroundColour)
        store.writeValue(stored::kBackColor, toStoredColour(*look.backgroundColour));
    store.writeValue(stored::kStartClientPort, m_state.StartClientPort);
    store.writeValue(stored::kMaxSockNum, m_state.MaxSockNum);
    store.writeValue(stored::kComDataBit, settings.framing.dataBits);
    store.writeValue(stored::kComStopBit, settings.framing.stopBits);
    store.writeValue(stored::kComParitBit, settings.framing.parity);
    store.writeValue(stored::kComFlowBit, settings.framing.flowControl);
    store.writeValue(stored::kOnlyReceive, m_state.OnlyReceive);
    store.writeValue(stored::kReplayScreen, m_state.ReplayScreen);
    store.writeValue(stored::kAutoSave, m_state.AutoSave);
    store.writeValue(stored::kRndFlag, m_state.RndFlag);
    store.writeValue(stored::kCaptureLineTimeStamps, m_state.CaptureLineTimeStamps);
    store.writeValue(stored::kCursorGuard, m_state.CursorGuard);
    const AccessTexts &typed = m_state.TypedAccess;
    store.writeValue(stored::kListenAddress, typed.listenAddress);
    store.writeValue(stored::kAllowList, typed.allowList);
    store.writeValue(stored::kPasswordFile, typed.passwordFile);
    store.writeValue(stored::kDirectPort, typed.directPort);
    store.writeValue(stored::kRawPort, typed.rawPort);
    store.writeValue(stored::kRawWatchers, typed.rawWatchers);
    store.writeValue(stored::kAnswerback, m_state.Answerback);
    const bool encodingChanged = settings.TerminalEncoding != m_state.TerminalEncoding;
    m_state.TerminalEncoding = settings.TerminalEncoding;
    storeTerminalEncoding(store, settings.TerminalEncoding);
    if (encodingChanged)   // the screen, typed keys and the send tool; paste asks the state
        applyTerminalEncoding(m_state, TTDisp, SendConfig->sendTool);
    if (!store.commit())
        QMessageBox::warning(ConfigForm, QStringLiteral("Varnex"),
                             QStringLiteral("设置无法保存到 %1").arg(SettingsStore::folder()));
}
