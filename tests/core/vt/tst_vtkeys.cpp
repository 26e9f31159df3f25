// The program's key map and what each VT100 key sends in every mode.
#include <QTest>

#include "core/vt/keys.h"

using vt::Key;
using vt::PcKey;

// QTest handles column values through Qt's meta-type system, so the types used with addColumn and
// QFETCH are declared here. The macro specialises a Qt template and has to stand at global scope,
// ahead of the first use.
Q_DECLARE_METATYPE(vt::Key)
Q_DECLARE_METATYPE(vt::PcKey)
Q_DECLARE_METATYPE(std::optional<vt::Key>)

class TestVtKeys : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs a slot with the slot of the same name plus _data and runs it once for each row
    // the latter adds; a rename has to touch both.
    void keyMap_data();
    void keyMap();
    void sequences_data();
    void sequences();
};

void TestVtKeys::keyMap_data()
{
    QTest::addColumn<PcKey>("pc");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<std::optional<Key>>("vt100");
    // The empty value has a name because a streamed value must have exactly its column's type;
    // std::nullopt is a type of its own.
    const std::optional<Key> none;
    QTest::newRow("Up") << PcKey::Up << int(vt::NoModifier) << std::optional(Key::Up);
    QTest::newRow("Left") << PcKey::Left << int(vt::NoModifier) << std::optional(Key::Left);
    QTest::newRow("Shift+Up is no VT100 key") << PcKey::Up << int(vt::Shift) << none;
    QTest::newRow("keypad 0") << PcKey::Numpad0 << int(vt::NoModifier) << std::optional(Key::Keypad0);
    QTest::newRow("keypad 9") << PcKey::Numpad9 << int(vt::NoModifier) << std::optional(Key::Keypad9);
    QTest::newRow("keypad .") << PcKey::NumpadDecimal << int(vt::NoModifier) << std::optional(Key::KeypadPeriod);
    QTest::newRow("Ctrl+keypad . is keypad ,") << PcKey::NumpadDecimal << int(vt::Ctrl) << std::optional(Key::KeypadComma);
    // The keypad - key is given to PF4 below, so KeypadMinus is reached through +.
    QTest::newRow("keypad + is keypad -") << PcKey::NumpadAdd << int(vt::NoModifier) << std::optional(Key::KeypadMinus);
    QTest::newRow("keypad Enter") << PcKey::NumpadEnter << int(vt::NoModifier) << std::optional(Key::KeypadEnter);
    QTest::newRow("Num Lock is PF1") << PcKey::NumLock << int(vt::NoModifier) << std::optional(Key::PF1);
    QTest::newRow("keypad / is PF2") << PcKey::NumpadDivide << int(vt::NoModifier) << std::optional(Key::PF2);
    QTest::newRow("keypad * is PF3") << PcKey::NumpadMultiply << int(vt::NoModifier) << std::optional(Key::PF3);
    QTest::newRow("keypad - is PF4") << PcKey::NumpadSubtract << int(vt::NoModifier) << std::optional(Key::PF4);
    QTest::newRow("F1") << PcKey::F1 << int(vt::NoModifier) << std::optional(Key::PF1);
    QTest::newRow("F4") << PcKey::F4 << int(vt::NoModifier) << std::optional(Key::PF4);
    QTest::newRow("Backspace") << PcKey::Backspace << int(vt::NoModifier) << std::optional(Key::Backspace);
    QTest::newRow("Shift+Backspace") << PcKey::Backspace << int(vt::Shift) << std::optional(Key::Backspace);
    QTest::newRow("Ctrl+Backspace is no VT100 key") << PcKey::Backspace << int(vt::Ctrl) << none;
    QTest::newRow("F11") << PcKey::F11 << int(vt::NoModifier) << std::optional(Key::Backspace);
    QTest::newRow("Delete") << PcKey::Delete << int(vt::NoModifier) << std::optional(Key::Delete);
    // Without Shift the two Enter keys part: this one gives no key, the keypad's gives
    // KeypadEnter. With Shift both give LineFeed.
    QTest::newRow("Enter is a character, not a VT100 key") << PcKey::Enter << int(vt::NoModifier) << none;
    QTest::newRow("Shift+Enter") << PcKey::Enter << int(vt::Shift) << std::optional(Key::LineFeed);
    QTest::newRow("Shift+keypad Enter") << PcKey::NumpadEnter << int(vt::Shift) << std::optional(Key::LineFeed);
    QTest::newRow("F12") << PcKey::F12 << int(vt::NoModifier) << std::optional(Key::LineFeed);
    QTest::newRow("Ctrl+Space") << PcKey::Space << int(vt::Ctrl) << std::optional(Key::Null);
    QTest::newRow("Space is a character") << PcKey::Space << int(vt::NoModifier) << none;
    QTest::newRow("Alt+F1 is no VT100 key") << PcKey::F1 << int(vt::Alt) << none;
}

void TestVtKeys::keyMap()
{
    QFETCH(PcKey, pc);
    QFETCH(int, modifiers);
    QFETCH(std::optional<Key>, vt100);
    QCOMPARE(vt::vt100Key(pc, static_cast<vt::Modifiers>(modifiers)), vt100);
}

void TestVtKeys::sequences_data()
{
    QTest::addColumn<Key>("key");
    // One column per pairing of VT52 or ANSI mode with normal or application mode; row() below and
    // the four comparisons in sequences() rely on this order.
    QTest::addColumn<QByteArray>("vt52");
    QTest::addColumn<QByteArray>("vt52Application");
    QTest::addColumn<QByteArray>("ansi");
    QTest::addColumn<QByteArray>("ansiApplication");
    // QByteArray(const char*) stops at the first NUL, which is why the NUL row at the end is built
    // without this helper.
    const auto row = [](const char* name, Key key, const char* a, const char* b, const char* c, const char* d) {
        QTest::newRow(name) << key << QByteArray(a) << QByteArray(b) << QByteArray(c) << QByteArray(d);
    };
    // The literal is split after \x1b because a hex escape swallows the hex digits that follow:
    // "\x1bA" would be the single escape 0x1BA. The PF rows need no split, as P to S are not hex
    // digits.
    row("Up", Key::Up, "\x1b" "A", "\x1b" "A", "\x1b[A", "\x1bOA");
    row("Down", Key::Down, "\x1b" "B", "\x1b" "B", "\x1b[B", "\x1bOB");
    row("Right", Key::Right, "\x1b" "C", "\x1b" "C", "\x1b[C", "\x1bOC");
    row("Left", Key::Left, "\x1b" "D", "\x1b" "D", "\x1b[D", "\x1bOD");
    // The application-mode final byte of a keypad character is its code plus 0x40: 0 is 0x30 and
    // gives p, 0x70; Enter is 0x0D and gives M, 0x4D. VT52 mode puts ESC ? before it, ANSI mode
    // ESC O.
    row("keypad 0", Key::Keypad0, "0", "\x1b?p", "0", "\x1bOp");
    row("keypad 5", Key::Keypad5, "5", "\x1b?u", "5", "\x1bOu");
    row("keypad 9", Key::Keypad9, "9", "\x1b?y", "9", "\x1bOy");
    row("keypad -", Key::KeypadMinus, "-", "\x1b?m", "-", "\x1bOm");
    row("keypad ,", Key::KeypadComma, ",", "\x1b?l", ",", "\x1bOl");
    row("keypad .", Key::KeypadPeriod, ".", "\x1b?n", ".", "\x1bOn");
    row("keypad Enter", Key::KeypadEnter, "\r", "\x1b?M", "\r", "\x1bOM");
    // PF keys depend on ANSI or VT52 mode alone, so the normal and application columns agree.
    row("PF1", Key::PF1, "\x1bP", "\x1bP", "\x1bOP", "\x1bOP");
    row("PF2", Key::PF2, "\x1bQ", "\x1bQ", "\x1bOQ", "\x1bOQ");
    row("PF3", Key::PF3, "\x1bR", "\x1bR", "\x1bOR", "\x1bOR");
    row("PF4", Key::PF4, "\x1bS", "\x1bS", "\x1bOS", "\x1bOS");
    row("BS", Key::Backspace, "\x08", "\x08", "\x08", "\x08");
    row("DEL", Key::Delete, "\x7f", "\x7f", "\x7f", "\x7f");
    row("LF", Key::LineFeed, "\n", "\n", "\n", "\n");
    QTest::newRow("NUL") << Key::Null << QByteArray(1, '\0') << QByteArray(1, '\0')
                         << QByteArray(1, '\0') << QByteArray(1, '\0');
}

void TestVtKeys::sequences()
{
    QFETCH(Key, key);
    QFETCH(QByteArray, vt52);
    QFETCH(QByteArray, vt52Application);
    QFETCH(QByteArray, ansi);
    QFETCH(QByteArray, ansiApplication);
    const auto send = [key](bool ansiMode, bool application) {
        // The arrows follow cursor-key mode and the keypad follows keypad mode; setting the
        // other mode must change nothing.
        const bool cursorKey = key <= Key::Left;
        // With application true, Up gets cursor-key mode on and keypad mode off, Keypad0 the
        // reverse. The test above needs the arrows to be the lowest values of Key, with no other
        // key at or below Left.
        const vt::KeyModes modes{ansiMode, cursorKey ? application : !application,
                                 cursorKey ? !application : application};
        const std::string_view sequence = vt::keySequence(key, modes);
        // The explicit length keeps the NUL that Key::Null sends; read as a C string it would come
        // out empty.
        return QByteArray(sequence.data(), qsizetype(sequence.size()));
    };
    QCOMPARE(send(false, false), vt52);
    QCOMPARE(send(false, true), vt52Application);
    QCOMPARE(send(true, false), ansi);
    QCOMPARE(send(true, true), ansiApplication);
}

QTEST_GUILESS_MAIN(TestVtKeys)
#include "tst_vtkeys.moc"
