#pragma once
// The terminal's text encoding as the program keeps it: the stored key and its values, and the
// one place that hands the encoding in force to everything that turns text into bytes or bytes
// into text (the terminal's screen and typed keys, the send tool; paste asks the state).
#include "core/text/stream_decoder.h"
#include "windows/TerminalEncodingList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class SendTool;
class SettingsStore;
class TerminalView;
struct ProgramState;

// What is stored for each encoding, in the order of the settings dialog's list
// (kTerminalEncodings).
inline const QStringList kTerminalEncodingNames = {QStringLiteral("GBK"), QStringLiteral("UTF-8"),
                                                   QStringLiteral("RawBytes")};

// The encoding at a place in that list; the locale's default for a place outside it.
text::Encoding encodingAt(int index);

// The stored encoding, or the locale's default when it is absent, empty or unknown.
text::Encoding storedTerminalEncoding(SettingsStore &store);
void storeTerminalEncoding(SettingsStore &store, text::Encoding encoding);

// The converter name the send tool takes for the encoding; raw bytes are Latin-1, one byte per
// character up to U+00FF.
QByteArray converterNameOf(text::Encoding encoding);

// Puts the state's encoding in force in the terminal (its screen and typed text) and, when
// given, the send tool.
void applyTerminalEncoding(const ProgramState &state, TerminalView *terminal, SendTool *sendTool);
