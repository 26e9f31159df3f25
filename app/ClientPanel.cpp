/*
 * Builds the client group and turns its fields into calls on the connection. The button's caption
 * doubles as the state: a click starts only while it reads kCaptionStartConnect and stops
 * otherwise. The connection's connected and idle signals move the caption on, while starting, busy
 * and stoppedByUser tell the rest of the window what happens.
 */
#include "app/ClientPanel.h"

#include "client/ClientConnection.h"
#include "components/SettingsStore.h"
#include "windows/Controls.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

ClientPanel::ClientPanel(ClientConnection *client, QWidget *parent)
    : ModeGroup(parent, "GroupBox3", QStringLiteral("客户端模式")), m_client(client)
{
    Label7 = makeLabel(this, "Label7", QStringLiteral("服务器地址："));
    Edit3 = makeEdit(this, "Edit3", SettingsStore::fallbackOf(stored::kSerAddr));
    Label9 = makeLabel(this, "Label9", QStringLiteral("服务器端口："));
    Edit2 = makeEdit(this, "Edit2", SettingsStore::fallbackOf(stored::kCliPort));
    TelnetCheck = makeControl<QCheckBox>(this, "TelnetCheck");
    TelnetCheck->setText(QStringLiteral("Telnet"));
    addFieldRow({Label7, Edit3, Label9, Edit2, TelnetCheck});

    Button8 = makeButton(this, "Button8", kCaptionStartConnect);
    addButtonRow(Button8, "Button5", "Button3", "ToolBar2", "ToolButton6", "ToolButton8", {});
    ToolButton10 = makeToolButton(toolBar(), "ToolButton10", QStringLiteral("HEX显示"));
    ToolButton10->setText(QStringLiteral("HEX"));
    ToolButton10->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolBar()->addSeparator();
    toolBar()->addWidget(ToolButton10);

    connect(Button8, &QPushButton::clicked, this, &ClientPanel::Button8Click);
    connect(TelnetCheck, &QCheckBox::clicked, this, &ClientPanel::TelnetCheckClick);
    startOnEnter({Edit3, Edit2}, Button8, kCaptionStartConnect);
    connect(m_client, &ClientConnection::connected, this, [this] { Button8->setText(kCaptionDisconnect); });
    // After construction this is the only place that restores the start caption, so the group
    // becomes ready for a new start only when the connection reports idle.
    connect(m_client, &ClientConnection::idle, this, [this] {
        Button8->setText(kCaptionStartConnect);
        emit busy(false);
    });
}

void ClientPanel::Button8Click()
{
    if (Button8->text() != kCaptionStartConnect) {
        m_client->stop();
        emit stoppedByUser();
        return;
    }
    // Sent before the attempt, so listeners can prepare before the connection does anything. A
    // failed start therefore has a starting() without a busy(true).
    emit starting();
    if (!m_client->start(Edit3->text(), Edit2->text(), TelnetCheck->isChecked()))
        return;   // the error box says why
    Button8->setText(kCaptionCancelConnect);
    emit busy(true);
}

// Wired to clicked, so ticking the box from code leaves the port alone. Unticking it does not
// bring the former port back.
void ClientPanel::TelnetCheckClick()
{
    if (TelnetCheck->isChecked())
        Edit2->setText(SettingsStore::fallbackOf(stored::kTelnetPortNum));
}

QString ClientPanel::runningTitle() const
{
    // With telnet ticked, " alpha " and "2300" give "telnet alpha:2300".
    return QStringLiteral("%1 %2:%3").arg(TelnetCheck->isChecked() ? QStringLiteral("telnet") : QStringLiteral("客户端"),
                                          Edit3->text().trimmed(), Edit2->text().trimmed());
}

void ClientPanel::keyWithPortClosed()
{
    // Goes through click() rather than the slot, so a disabled button stays without effect.
    if (Button8->text() == kCaptionStartConnect)
        Button8->click();
}

void ClientPanel::loadFields(SettingsStore &store)
{
    loadField(store, stored::kCliPort, Edit2);
    loadField(store, stored::kSerAddr, Edit3);
}

// Uses the same two keys as loadFields(); the telnet option is not stored.
void ClientPanel::saveFields(SettingsStore &store) const
{
    store.writeValue(stored::kCliPort, Edit2->text());
    store.writeValue(stored::kSerAddr, Edit3->text());
}
