/*
 * Lets the operator start and stop telnet sharing from one button and keeps its three fields in
 * the settings store. The button's caption is the state the click handler goes by: it changes once
 * the mode has started and goes back when the mode signals its end. The fields are handed to the
 * mode as typed, so a start that fails leaves panel and caption as they were.
 */
#include "app/TelnetServerPanel.h"

#include "components/SettingsStore.h"
#include "servermode/TelnetSharing.h"
#include "windows/Controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

TelnetServerPanel::TelnetServerPanel(TelnetSharing *mode, QWidget *parent)
    : ModeGroup(parent, "GroupBox5", QStringLiteral("telnet服务器模式")), m_mode(mode)
{
    Label8 = makeLabel(this, "Label8", QStringLiteral("telnet地址："));
    Edit5 = makeEdit(this, "Edit5", SettingsStore::fallbackOf(stored::kTelnetSerAddr));
    Label10 = makeLabel(this, "Label10", QStringLiteral("telnet端口号："));
    Edit6 = makeEdit(this, "Edit6", SettingsStore::fallbackOf(stored::kTelnetPortNum));
    Label11 = makeLabel(this, "Label11", QStringLiteral("服务器端口："));
    Edit4 = makeEdit(this, "Edit4", SettingsStore::fallbackOf(stored::kTelnetSerPort));
    addFieldRow({Label8, Edit5, Label10, Edit6, Label11, Edit4});

    Button6 = makeButton(this, "Button6", kCaptionStartShare);
    BitBtn7 = makeToolButton(this, "BitBtn7", QStringLiteral("帮助"));
    addButtonRow(Button6, "Button4", "Button7", "ToolBar3", "ToolButton3", "ToolButton11", {BitBtn7});

    connect(Button6, &QPushButton::clicked, this, &TelnetServerPanel::Button6Click);
    startOnEnter({Edit5, Edit6, Edit4}, Button6, kCaptionStartShare);
    // Stopping in Button6Click leaves the caption alone; this signal puts it back and reports the
    // panel idle.
    connect(m_mode, &ServerMode::ended, this, [this] {
        Button6->setText(kCaptionStartShare);
        emit busy(false);
    });
}

void TelnetServerPanel::Button6Click()
{
    if (Button6->text() != kCaptionStartShare) {
        m_mode->stop();
        return;
    }
    // Sent before the attempt, so listeners hear it even when the start then fails; busy(true)
    // follows success alone.
    emit starting();
    if (!m_mode->start({Edit5->text(), Edit6->text(), Edit4->text()}))
        return;   // the mode has said why
    Button6->setText(kCaptionStopShare);
    emit busy(true);
}

QString TelnetServerPanel::runningTitle() const
{
    // One arg() call fills all three places in a single pass, so an address typed as "%2" is shown
    // literally, not replaced by the port.
    return QStringLiteral("telnet %1:%2，共享端口%3").arg(Edit5->text().trimmed(), Edit6->text().trimmed(), Edit4->text().trimmed());
}

void TelnetServerPanel::keyWithPortClosed()
{
    // Goes through Button6Click, so the caption decides between start and stop; a disabled button
    // ignores click().
    Button6->click();
}

void TelnetServerPanel::loadFields(SettingsStore &store)
{
    loadField(store, stored::kTelnetSerPort, Edit4);
    loadField(store, stored::kTelnetSerAddr, Edit5);
    loadField(store, stored::kTelnetPortNum, Edit6);
}

void TelnetServerPanel::saveFields(SettingsStore &store) const
{
    store.writeValue(stored::kTelnetSerPort, Edit4->text());
    store.writeValue(stored::kTelnetSerAddr, Edit5->text());
    store.writeValue(stored::kTelnetPortNum, Edit6->text());
}
