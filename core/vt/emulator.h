#pragma once
// A DEC VT100, with the VT102 editing functions that hosts commonly send: gives meaning to
// what the parser reports, keeps the modes, and answers the host through a reply sink.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/stream_decoder.h"
#include "core/vt/charsets.h"
#include "core/vt/keys.h"
#include "core/vt/parser.h"
#include "core/vt/screen.h"

namespace vt {

class Emulator final : private ParserActions {
public:
    struct CharSets {
        std::array<CharSet, 2> designated{CharSet::UsAscii, CharSet::UsAscii};   // G0, G1
        int shiftedOut = 0;                              // SO selects G1, SI selects G0
    };
    struct SavedCursor {                                 // what DECSC keeps
        int row;                                         // 0-based on the screen
        int column;
        bool wrapPending;
        std::uint8_t attributes;
        Rgb foreground;
        Rgb background;
        CharSets sets;
        bool origin;
    };
    static constexpr Rgb kDefaultText = 0xC0C0C0;         // silver
    static constexpr Rgb kDefaultBackground = 0x000000;   // black
    // The eight colours of SGR 30-37 (text) and 40-47 (background). The classic dark blue is
    // the navy the terminal's background has by default, on which blue text and blue cells
    // would vanish: text blue is a light blue, background blue a brighter one than navy that
    // still carries silver text.
    static constexpr std::array<Rgb, 8> kTextPalette = {
        0x000000, 0x800000, 0x008000, 0x808000, 0x4A7CFF, 0x800080, 0x008080, 0xC0C0C0,
    };
    static constexpr std::array<Rgb, 8> kBackgroundPalette = {
        0x000000, 0x800000, 0x008000, 0x808000, 0x0050D0, 0x800080, 0x008080, 0xC0C0C0,
    };

    using ReplySink = std::function<void(std::string_view reply)>;
    using CursorMoved = std::function<void(int row, int column)>;
    // Offered each watched byte before it is interpreted; returns a text to interpret in its
    // place (possibly empty; it must stay valid until the hook returns again), or nothing to
    // keep the byte. Bytes inside control strings (OSC, DCS) are content and not offered.
    using ByteHook = std::function<std::optional<std::string_view>(std::uint8_t byte)>;
    using Bell = std::function<void()>;

    // The answer-back sent for ENQ: none unless one is set, so that noise on a line types
    // nothing into the device.
    explicit Emulator(std::string answerback = {});
    void setAnswerback(std::string answerback) { m_answerback = std::move(answerback); }

    // Interprets bytes from the host; any split of a stream into blocks gives the same screen.
    void feed(ByteView bytes);
    void feed(std::string_view text);

    const Screen& screen() const { return m_screen; }

    // How bytes from the host become characters (raw bytes unless set). Only text is decoded:
    // controls and escape sequences act alike in every encoding, and a character whose bytes
    // arrive in different blocks, or with controls or sequences between them, is decoded whole.
    // The table is needed for GBK only.
    void setEncoding(text::Encoding encoding, std::shared_ptr<const text::DoubleByteTable> gbk = nullptr);
    text::Encoding encoding() const { return m_decoder.encoding(); }

    // The cursor, 1-based on the screen; the column is 80 while a wrap is pending.
    int cursorRow() const { return m_screen.cursorRow() + 1; }
    int cursorColumn() const { return m_screen.cursorColumn() + 1; }
    // Puts the cursor on a screen row (clamped to 1-25), keeping its column.
    void setCursorRow(int row);

    void setReplySink(ReplySink sink) { m_reply = std::move(sink); }
    // Told when the cursor moves to another row, or is moved within its row by anything but
    // printing (printing would tell it for every character).
    void setCursorMoved(CursorMoved notify) { m_cursorMoved = std::move(notify); }
    void setBell(Bell bell) { m_bell = std::move(bell); }
    // Replaces any earlier hook; an empty hook removes it. Only watched bytes cost a call.
    void setByteHook(std::span<const std::uint8_t> watched, ByteHook hook);

    // The colours of new text and of erased cells. The host changes them with SGR; the
    // setters also make the colour the one that SGR 0, 39 and 49 return to.
    Rgb textColour() const { return m_screen.pen().foreground; }
    Rgb defaultTextColour() const { return m_defaultText; }
    void setTextColour(Rgb colour);
    Rgb backgroundColour() const { return m_screen.pen().background; }
    Rgb defaultBackgroundColour() const { return m_defaultBackground; }
    void setBackgroundColour(Rgb colour);
    void recolourBackground(Rgb colour) { m_screen.recolourBackground(colour); }
    void recolourText(Rgb from, Rgb to) { m_screen.recolourText(from, to); }

    // The character set in use (of G0 or G1, whichever SO/SI selected).
    CharSet characterSet() const { return m_sets.designated[m_sets.shiftedOut]; }
    CharSet designation(int g) const { return m_sets.designated[static_cast<std::size_t>(g)]; }   // G0 or G1
    bool shiftedOut() const { return m_sets.shiftedOut != 0; }   // SO: G1 is in use
    void setCharacterSet(CharSet set);

    KeyModes keyModes() const;
    bool newLineMode() const { return m_newLine; }
    bool originMode() const { return m_origin; }   // DECOM
    const std::optional<SavedCursor>& savedCursor() const { return m_saved; }   // none until the first DECSC
    // The bytes of an escape sequence the host has begun and not finished (see Parser).
    std::string_view unfinishedSequence() const { return m_parser.unfinished(); }
    bool reverseScreen() const { return m_reverseScreen; }
    bool cursorVisible() const { return m_cursorVisible; }   // DECTCEM
    bool autoRepeat() const { return m_autoRepeat; }

    // What the operator's clear and each new connection start from: a terminal reset (margins,
    // modes, saved cursor, character sets, a sequence begun), with the scrollback gone too.
    void clearAll();
    void reset();                                        // RIS: the power-up state

private:

    void print(ByteView text) override;
    void execute(std::uint8_t control) override;
    void escDispatch(std::string_view intermediates, std::uint8_t final) override;
    void csiDispatch(const Params& params, std::string_view intermediates, std::uint8_t final) override;
    void vt52CursorAddress(int row, int column) override;

    void printBytes(ByteView text);                      // each byte one character
    void printDecoded(ByteView text);
    void printCharacter(const text::Decoded& character);
    void printCharacters(std::span<const text::Decoded> characters);

    void vt52Escape(std::uint8_t final);
    void setMode(const Params& params, bool privateModes, bool on);
    void setDecMode(int mode, bool on);
    void selectGraphicRendition(const Params& params);
    void setMargins(const Params& params);
    void cursorPosition(int row, int column);            // 1-based, relative in origin mode
    void home() { cursorPosition(1, 1); }
    void designate(int g, std::uint8_t final);
    void updateGlyphs();
    void saveCursor();
    void restoreCursor();
    void screenAlignment();
    void reply(std::string_view text) { if (m_reply) m_reply(text); }
    void reportCursorPosition();
    void reportTerminalParameters(int request);
    void selectColumns();
    void reportCursor();
    void interpret(ByteView bytes) { m_parser.feed(bytes, *this); }

    Parser m_parser;
    Screen m_screen;
    text::StreamDecoder m_decoder;
    std::vector<text::Decoded> m_decoded;                // reused, so decoding allocates nothing
    static constexpr std::size_t kChunk = 128;           // characters decoded and printed at once
    std::array<text::Decoded, kChunk> m_chunk{};
    std::string m_answerback;
    const GlyphTable* m_glyphs = nullptr;
    CharSets m_sets;
    bool m_vt52Graphics = false;                         // VT52 ESC F / ESC G
    std::optional<SavedCursor> m_saved;                  // none until the first DECSC
    Rgb m_defaultText = kDefaultText;
    Rgb m_defaultBackground = kDefaultBackground;

    bool m_cursorKeysApplication = false;
    bool m_keypadApplication = false;
    bool m_newLine = false;
    bool m_origin = false;
    bool m_reverseScreen = false;
    bool m_autoRepeat = true;
    bool m_cursorVisible = true;

    ReplySink m_reply;
    CursorMoved m_cursorMoved;
    Bell m_bell;
    ByteHook m_hook;
    std::array<bool, 256> m_watched{};
    int m_onlyWatched = -1;                              // the watched byte when there is just one
    int m_reportedRow = 1;
    int m_reportedColumn = 1;
};

} // namespace vt
