#pragma once
// The settings dialog: serial framing, server limits, options and the terminal's look. It shows
// the values it is given and, when the operator confirms, hands back what was chosen; the main
// window applies them (to the serial port, the terminal, the program-wide values) and stores
// them. The dialog itself knows no port, no terminal and no stored settings.
#include "core/settings/stored_settings.h"
#include "windows/AccessTexts.h"
#include "core/text/stream_decoder.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QStringList>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The entries of the four serial lists, in their order; a list's selected index is what is stored.
inline const QStringList kDataBitsEntries = {QStringLiteral("8"), QStringLiteral("7"), QStringLiteral("6"),
                                             QStringLiteral("5")};
inline const QStringList kStopBitsEntries = {QStringLiteral("1"), QStringLiteral("2")};
inline const QStringList kParityEntries = {QStringLiteral("无"), QStringLiteral("奇校验"), QStringLiteral("偶校验"),
                                           QStringLiteral("标记"), QStringLiteral("空格")};
inline const QStringList kFlowControlEntries = {QStringLiteral("无"), QStringLiteral("硬件流控"),
                                                QStringLiteral("软件流控")};

// The serial framing as the selected indexes of those lists.
struct SerialFramingChoice {
    int dataBits = 0;      // "8", "7", "6", "5"
    int stopBits = 0;      // "1", "2"
    int parity = 0;        // none, odd, even, mark, space
    int flowControl = 0;   // none, RTS/CTS, XON/XOFF

    friend bool operator==(const SerialFramingChoice &, const SerialFramingChoice &) = default;
};

// What the dialog shows and hands back, apart from the terminal's look.
struct DialogSettings {
    SerialFramingChoice framing;
    qint32 MaxSockNum = stored::kMaxSockNum.fallback;             // greatest number of client sessions
    qint32 StartClientPort = stored::kStartClientPort.fallback;   // first session port
    bool RndFlag = stored::kRndFlag.fallback;                     // the first session port is drawn at random
    bool OnlyReceive = stored::kOnlyReceive.fallback;
    bool ReplayScreen = stored::kReplayScreen.fallback;   // a joining client first gets the screen
    bool AutoSave = stored::kAutoSave.fallback;
    bool CaptureLineTimeStamps = stored::kCaptureLineTimeStamps.fallback;
    bool CursorGuard = stored::kCursorGuard.fallback;
    AccessTexts Access;      // who may join, as typed
    QString Answerback;      // the terminal's answer to ENQ; empty: none
    text::Encoding TerminalEncoding = text::Encoding::Gbk;

    friend bool operator==(const DialogSettings &, const DialogSettings &) = default;
};

// The terminal's look, where the font and colour dialogs start.
struct TerminalLook {
    QFont font;
    QColor textColour;
    QColor backgroundColour;
};

// The look chosen in one showing of the dialog: only what the operator picked and accepted.
struct ChosenLook {
    std::optional<QFont> font;
    std::optional<QColor> textColour;
    std::optional<QColor> backgroundColour;
};

class TConfigForm : public QDialog {
    Q_OBJECT
public:
    explicit TConfigForm(QWidget *parent = nullptr);

    // The serial framing as the port has it now (a client changed it).
    void showFraming(const SerialFramingChoice &framing);
    // Puts the values in the controls (at start-up: what was stored). With RndFlag the first
    // port's field is disabled: only another draw replaces its number.
    void showSettings(const DialogSettings &settings);
    // Where the font and colour dialogs start: asked each time one of them opens.
    void setLookSource(std::function<TerminalLook()> currentLook);
    // Whether a typed listen address and allow-list can be used; the dialog refuses them otherwise.
    using TextCheck = std::function<bool(const QString &)>;
    // Why a password file cannot be used; empty when it can.
    using FileCheck = std::function<QString(const QString &)>;
    void setAccessChecks(TextCheck listenAddress, TextCheck allowList, FileCheck passwordFile);

    void CheckBox4Click();
    void Button3Click();
    void Button4Click();
    void TextColourButtonClick();
    void Button1Click();
    // What the font and colour dialogs hand back when the operator accepts them.
    void chooseFont(const QFont &font);
    void chooseTextColour(const QColor &colour);
    void chooseBackColour(const QColor &colour);

    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label7 = nullptr;
    QComboBox *ComboBox4 = nullptr;
    QLabel *Label8 = nullptr;
    QComboBox *ComboBox3 = nullptr;
    QLabel *Label9 = nullptr;
    QComboBox *ComboBox5 = nullptr;
    QLabel *Label10 = nullptr;
    QComboBox *ComboBox6 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QCheckBox *CheckBox4 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QCheckBox *ReplayScreenBox = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QCheckBox *CheckBox3 = nullptr;
    QCheckBox *CaptureLineTimeStampsBox = nullptr;   // time stamps at the start of captured lines
    QCheckBox *CursorGuardBox = nullptr;   // output stays at the bottom of the terminal's screen
    QLabel *TerminalEncodingLabel = nullptr;
    QComboBox *TerminalEncodingBox = nullptr;        // how device text is decoded and encoded
    QLineEdit *AnswerbackEdit = nullptr;             // the terminal's answer to ENQ
    QPushButton *Button3 = nullptr;
    QPushButton *TextColourButton = nullptr;   // the terminal's text colour
    QPushButton *Button4 = nullptr;
    QGroupBox *AccessGroup = nullptr;          // who may join
    QLineEdit *ListenAddressEdit = nullptr;
    QLineEdit *AllowListEdit = nullptr;
    QLineEdit *PasswordFileEdit = nullptr;
    QToolButton *PasswordFileButton = nullptr;   // picks the file
    QLineEdit *DirectPortEdit = nullptr;
    QLineEdit *RawPortEdit = nullptr;
    QCheckBox *RawWatchersBox = nullptr;         // raw port clients only watch
    QPushButton *Button1 = nullptr;

    bool FontChosen = false;
    bool TextColourChosen = false;
    bool BackColorChosen = false;

signals:
    // OK was pressed. The look chosen in this showing takes effect at once, also when a number
    // below is then refused.
    void lookChosen(const ChosenLook &look);
    // The first session port was taken from its field; the client limit may still be refused.
    void firstSessionPortTaken(qint32 port);
    // Every number was accepted: the values and the look are to be applied and stored. The
    // dialog closes with the result OK when this returns.
    void confirmed(const DialogSettings &settings, const ChosenLook &look);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    QGroupBox *buildAccessGroup();
    bool accessAccepted();
    bool portFieldAccepted(QLineEdit *edit, const QString &name);
    void FormActivate();
    std::optional<qint32> numberIn(QLineEdit *edit);
    void refuseField(QLineEdit *edit, const QString &why);
    ChosenLook chosenLook() const;
    DialogSettings chosenSettings(qint32 startPort, qint32 maxSessions) const;

    std::function<TerminalLook()> m_currentLook;
    TextCheck m_listenAddressCheck;
    TextCheck m_allowListCheck;
    FileCheck m_passwordFileCheck;
    QFont m_chosenFont;
    QColor m_chosenTextColour;
    QColor m_chosenBackColour;
};
