#pragma once
// The terminal's text encoding as the program keeps it: the stored key and its values, and the
// one place that hands the encoding in force to everything that turns text into bytes or bytes
// into text (the terminal's screen and typed keys, the send tool; paste asks the state).
#include "core/text/stream_decoder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class SendTool;
class SettingsStore;
class TerminalView;
struct ProgramState;

// The stored key; its values are the names below. A file without it keeps the locale's default.
inline const QString kTerminalEncodingKey = QStringLiteral("TerminalEncoding");

// In the order of the settings dialog's list: what is stored, and what the list shows.
inline const QStringList kTerminalEncodingNames = {QStringLiteral("GBK"), QStringLiteral("UTF-8"),
                                                   QStringLiteral("RawBytes")};
inline const QStringList kTerminalEncodingCaptions = {QStringLiteral("GBK (简体中文)"), QStringLiteral("UTF-8"),
                                                      QStringLiteral("原始字节")};

int encodingIndex(text::Encoding encoding);
text::Encoding encodingAt(int index);

// The stored encoding, or the locale's default when it is absent, empty or unknown.
text::Encoding storedTerminalEncoding(SettingsStore &store);

// The converter name the send tool takes for the encoding; raw bytes are Latin-1, one byte per
// character up to U+00FF.
QByteArray converterNameOf(text::Encoding encoding);

// Puts the state's encoding in force in the terminal (its screen and typed text) and, when
// given, the send tool.
void applyTerminalEncoding(const ProgramState &state, TerminalView *terminal, SendTool *sendTool);
