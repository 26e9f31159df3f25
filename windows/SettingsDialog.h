#pragma once
// The settings dialog: serial framing, server limits, options and the terminal's look.
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QStringList>
#include <optional>

class ComPort;
class TerminalView;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SettingsStore;
struct ProgramState;

class TConfigForm : public QDialog {
    Q_OBJECT
public:
    TConfigForm(ProgramState &state, ComPort *serialPort, TerminalView *terminal, QWidget *parent = nullptr);

    // Names of stored settings that were malformed and skipped at creation.
    QStringList RejectedSettings;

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
    QGroupBox *GroupBox1 = nullptr;
    QCheckBox *CheckBox3 = nullptr;
    QCheckBox *CaptureLineTimeStampsBox = nullptr;   // time stamps at the start of captured lines
    QCheckBox *CursorGuardBox = nullptr;   // output stays at the bottom of the terminal's screen
    QLabel *TerminalEncodingLabel = nullptr;
    QComboBox *TerminalEncodingBox = nullptr;        // how device text is decoded and encoded
    QPushButton *Button3 = nullptr;
    QPushButton *TextColourButton = nullptr;   // the terminal's text colour
    QPushButton *Button4 = nullptr;
    QPushButton *Button1 = nullptr;

    bool FontChosen = false;
    bool TextColourChosen = false;
    bool BackColorChosen = false;

signals:
    // The operator chose a terminal encoding and confirmed: it is in the state and stored, and
    // the terminal uses it; the others who turn text into bytes follow.
    void terminalEncodingChosen();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void FormCreate();
    void FormActivate();
    std::optional<qint32> numberIn(QLineEdit *edit);
    void refuseNumber(QLineEdit *edit, const QString &why);
    bool applySerialFraming();

    void applyLook();
    void storeLook(SettingsStore &store);

    ProgramState &m_state;
    ComPort *m_serialPort;
    TerminalView *m_terminal;
    QFont m_chosenFont;
    QColor m_chosenTextColour;
    QColor m_chosenBackColour;
};
