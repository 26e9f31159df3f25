/*
 * Translates the terminal's encoding between list index, stored name and converter name, and
 * applies the state's encoding to the terminal and send tool.
 */
#include "app/TerminalEncodingSetting.h"

#include "app/ProgramState.h"
#include "components/SettingsStore.h"
#include "components/TextEncoding.h"
#include "console/SendTool.h"
#include "termview/TerminalView.h"

text::Encoding encodingAt(int index)
{
    return index >= 0 && index < int(std::size(kTerminalEncodings)) ? kTerminalEncodings[index]
                                                                    : systemDefaultEncoding();
}

text::Encoding storedTerminalEncoding(SettingsStore &store)
{
    return encodingNamed(store.readValue(stored::kTerminalEncoding).value_or(QString()));
}

void storeTerminalEncoding(SettingsStore &store, text::Encoding encoding)
{
    // value() yields an empty string for an index outside the names, which is read back as the
    // locale's default.
    store.writeValue(stored::kTerminalEncoding, kTerminalEncodingNames.value(encodingIndex(encoding)));
}

QByteArray converterNameOf(text::Encoding encoding)
{
    switch (encoding) {
    case text::Encoding::Gbk: return QByteArrayLiteral("GBK");
    case text::Encoding::Utf8: return QByteArrayLiteral("UTF-8");
    case text::Encoding::RawBytes: break;
    }
    return QByteArrayLiteral("ISO-8859-1");
}

void applyTerminalEncoding(const ProgramState &state, TerminalView *terminal, SendTool *sendTool)
{
    const text::Encoding encoding = state.TerminalEncoding;
    if (terminal) {
        // The GBK table goes along for GBK alone. The lambda holds its own copy of the encoding,
        // so a later change in the state needs another call here to reach typed text.
        terminal->setEncoding(encoding, encoding == text::Encoding::Gbk ? gbkTable() : nullptr,
                              [encoding](const QString &text) { return encodeText(text, encoding); });
    }
    if (sendTool)
        sendTool->setTextEncoding(converterNameOf(encoding));
}
