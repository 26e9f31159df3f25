// The stored settings: the main window's share, read at creation and written at close; the
// settings dialog's share, read when the dialog joins the window; and what the dialog hands back
// when it is confirmed, applied and stored here.
#include "app/MainWindow.h"
#include "app/SendWindow.h"
#include "app/ProgramState.h"
#include "app/StoredColour.h"
#include "app/TerminalEncodingSetting.h"
#include "components/ComPort.h"
#include "components/SettingsStore.h"
#include "core/share/admission.h"
#include "server/SharingHost.h"
#include "termview/TerminalView.h"
#include "windows/Fonts.h"
#include "windows/SettingsDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRandomGenerator>

#include <optional>

namespace {

constexpr int kDefaultFontPoints = 12;

void readText(SettingsStore &store, const char *name, QLineEdit *edit)
{
    if (const auto value = store.text(QLatin1String(name)))
        edit->setText(*value);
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
    if (const auto v = store.number(QStringLiteral("MaxSockNum")))
        m_state.MaxSockNum = *v;
    if (const auto v = store.number(QStringLiteral("StartClientPort")))
        m_state.StartClientPort = *v;
    if (const auto v = store.flag(QStringLiteral("OnlyReceive")))
        m_state.OnlyReceive = *v;
    if (const auto v = store.flag(QStringLiteral("AutoSave")))
        m_state.AutoSave = *v;
    if (const auto v = store.flag(SettingsStore::kCaptureLineTimeStamps))
        m_state.CaptureLineTimeStamps = *v;
    if (const auto v = store.flag(SettingsStore::kCursorGuard))
        m_state.CursorGuard = *v;
    if (const auto v = store.listIndex(QStringLiteral("ComNum"), ComboBox1->count()))
        ComboBox1->setCurrentIndex(*v);
    if (const auto v = store.text(QStringLiteral("ComBaud")))
        ComboBox2->setCurrentText(*v);
    readText(store, "SerPort", Edit1);
    readText(store, "CliPort", Edit2);
    readText(store, "SerAddr", Edit3);
    readText(store, "TelnetSerPort", Edit4);
    readText(store, "TelnetSerAddr", Edit5);
    readText(store, "TelnetPortNum", Edit6);
    const auto back = store.colour(QStringLiteral("BackColor"));
    TTDisp->setBackgroundColour(back ? fromStoredColour(*back) : kNavy);
    if (const auto v = store.colour(QStringLiteral("ForeColor")))
        TTDisp->setTextColour(fromStoredColour(*v));
    QFont font = TTDisp->font();
    if (const auto v = store.text(QStringLiteral("FontName")))
        font.setFamily(*v);
    const auto points = store.number(QStringLiteral("FontSize"));
    font.setPointSize(points && *points > 0 ? *points : kDefaultFontPoints);
    TTDisp->setFont(font);
    RejectedSettings = store.rejected();
}

void TMainForm::SaveSettings()
{
    SettingsStore store;
    store.writeNumber(QStringLiteral("ComNum"), ComboBox1->currentIndex());
    store.writeText(QStringLiteral("ComBaud"), ComboBox2->currentText());
    store.writeText(QStringLiteral("SerPort"), Edit1->text());
    store.writeText(QStringLiteral("CliPort"), Edit2->text());
    store.writeText(QStringLiteral("SerAddr"), Edit3->text());
    store.writeText(QStringLiteral("TelnetSerPort"), Edit4->text());
    store.writeText(QStringLiteral("TelnetSerAddr"), Edit5->text());
    store.writeText(QStringLiteral("TelnetPortNum"), Edit6->text());
    store.writeNumber(QStringLiteral("ForeColor"), toStoredColour(TTDisp->textColour()));
    store.writeText(QStringLiteral("FontName"), TTDisp->font().family());
    store.writeNumber(QStringLiteral("FontSize"), pointsOf(TTDisp->font()));
    store.writeFlag(QStringLiteral("RndFlag"), m_state.RndFlag);
    store.writeNumber(QStringLiteral("BackColor"), toStoredColour(TTDisp->backgroundColour()));
    if (!store.commit())   // the program still ends; nothing else can be done at this point
        qWarning("Varnex: the settings could not be stored in %s", qPrintable(SettingsStore::folder()));
}

// --- the settings dialog -----------------------------------------------------------------------

namespace {

SerialFraming framingOf(const SerialFramingChoice &lists)
{
    return serialFramingFromLists(lists.dataBits, lists.stopBits, lists.parity, lists.flowControl);
}

} // namespace

// The dialog hands back what the operator chose; this window applies it and stores it. The
// font and colours it starts from are the terminal's at the moment one of its dialogs opens.
void TMainForm::wireSettingsDialog()
{
    ConfigForm->setLookSource([this] {
        return TerminalLook{TTDisp->font(), TTDisp->textColour(), TTDisp->backgroundColour()};
    });
    connect(ConfigForm, &TConfigForm::lookChosen, this, &TMainForm::applyChosenLook);
    connect(ConfigForm, &TConfigForm::firstSessionPortTaken, this,
            [this](qint32 port) { m_state.StartClientPort = port; });
    connect(ConfigForm, &TConfigForm::confirmed, this, &TMainForm::applyDialogSettings);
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
    settings.AutoSave = m_state.AutoSave;
    settings.CaptureLineTimeStamps = m_state.CaptureLineTimeStamps;
    settings.CursorGuard = m_state.CursorGuard;
    settings.TerminalEncoding = m_state.TerminalEncoding;
    SettingsStore store;
    if (store.exists()) {
        const auto select = [&store](const char *name, const QStringList &entries, int &index) {
            if (const auto v = store.listIndex(QLatin1String(name), int(entries.size())))
                index = *v;
        };
        select("ComDataBit", kDataBitsEntries, settings.framing.dataBits);
        select("ComStopBit", kStopBitsEntries, settings.framing.stopBits);
        select("ComParitBit", kParityEntries, settings.framing.parity);
        select("ComFlowBit", kFlowControlEntries, settings.framing.flowControl);
        if (const auto v = store.flag(QStringLiteral("RndFlag")))
            settings.RndFlag = *v;
        for (const QString &name : store.rejected()) {
            if (!RejectedSettings.contains(name))
                RejectedSettings << name;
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
    m_state.AutoSave = settings.AutoSave;
    m_state.RndFlag = settings.RndFlag;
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
        store.writeNumber(QStringLiteral("ForeColor"), toStoredColour(TTDisp->textColour()));
    if (look.font) {
        store.writeText(QStringLiteral("FontName"), look.font->family());
        store.writeNumber(QStringLiteral("FontSize"), pointsOf(*look.font));
    }
    if (look.backgroundColour)
        store.writeNumber(QStringLiteral("BackColor"), toStoredColour(*look.backgroundColour));
    store.writeNumber(QStringLiteral("StartClientPort"), m_state.StartClientPort);
    store.writeNumber(QStringLiteral("MaxSockNum"), m_state.MaxSockNum);
    store.writeNumber(QStringLiteral("ComDataBit"), settings.framing.dataBits);
    store.writeNumber(QStringLiteral("ComStopBit"), settings.framing.stopBits);
    store.writeNumber(QStringLiteral("ComParitBit"), settings.framing.parity);
    store.writeNumber(QStringLiteral("ComFlowBit"), settings.framing.flowControl);
    store.writeFlag(QStringLiteral("OnlyReceive"), m_state.OnlyReceive);
    store.writeFlag(QStringLiteral("AutoSave"), m_state.AutoSave);
    store.writeFlag(QStringLiteral("RndFlag"), m_state.RndFlag);
    m_state.CaptureLineTimeStamps = settings.CaptureLineTimeStamps;
    store.writeFlag(SettingsStore::kCaptureLineTimeStamps, m_state.CaptureLineTimeStamps);
    m_state.CursorGuard = settings.CursorGuard;
    store.writeFlag(SettingsStore::kCursorGuard, m_state.CursorGuard);
    const bool encodingChanged = settings.TerminalEncoding != m_state.TerminalEncoding;
    m_state.TerminalEncoding = settings.TerminalEncoding;
    store.writeText(kTerminalEncodingKey, kTerminalEncodingNames.value(encodingIndex(settings.TerminalEncoding)));
    if (encodingChanged)   // the screen, typed keys and the send tool; paste asks the state
        applyTerminalEncoding(m_state, TTDisp, SendConfig->sendTool);
    if (!store.commit())
        QMessageBox::warning(ConfigForm, QStringLiteral("Varnex"),
                             QStringLiteral("设置无法保存到 %1").arg(SettingsStore::folder()));
}
