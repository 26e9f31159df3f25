// The main window's share of the stored settings: read at creation, written at close.
#include "app/MainWindow.h"
#include "windows/Fonts.h"
#include "app/ProgramState.h"
#include "app/StoredColour.h"
#include "app/TerminalEncodingSetting.h"
#include "components/SettingsStore.h"
#include "termview/TerminalView.h"

#include <QComboBox>
#include <QLineEdit>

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
    applyTerminalEncoding(m_state, TTDisp, sendTool);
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
