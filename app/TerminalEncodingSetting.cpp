#include "app/TerminalEncodingSetting.h"

#include "app/ProgramState.h"
#include "components/SettingsStore.h"
#include "components/TextEncoding.h"
#include "console/SendTool.h"
#include "termview/TerminalView.h"

namespace {

constexpr text::Encoding kListed[] = {text::Encoding::Gbk, text::Encoding::Utf8, text::Encoding::RawBytes};

} // namespace

int encodingIndex(text::Encoding encoding)
{
    for (int i = 0; i < int(std::size(kListed)); ++i) {
        if (kListed[i] == encoding)
            return i;
    }
    return 0;
}

text::Encoding encodingAt(int index)
{
    return index >= 0 && index < int(std::size(kListed)) ? kListed[index] : systemDefaultEncoding();
}

text::Encoding storedTerminalEncoding(SettingsStore &store)
{
    const auto name = store.text(kTerminalEncodingKey);
    const int index = name ? int(kTerminalEncodingNames.indexOf(name->trimmed())) : -1;
    return index >= 0 ? encodingAt(index) : systemDefaultEncoding();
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
        terminal->setEncoding(encoding, encoding == text::Encoding::Gbk ? gbkTable() : nullptr,
                              [encoding](const QString &text) { return encodeText(text, encoding); });
    }
    if (sendTool)
        sendTool->setTextEncoding(converterNameOf(encoding));
}
