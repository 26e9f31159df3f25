#pragma once
// The terminal encodings the settings dialog offers, in the order of its list, and what the
// list shows for each.
#include "core/text/stream_decoder.h"

#include <QStringList>

#include <iterator>

inline constexpr text::Encoding kTerminalEncodings[] = {text::Encoding::Gbk, text::Encoding::Utf8,
                                                        text::Encoding::RawBytes};
inline const QStringList kTerminalEncodingCaptions = {QStringLiteral("GBK (简体中文)"), QStringLiteral("UTF-8"),
                                                      QStringLiteral("原始字节")};

// The encoding's place in the list; the first place for one that is not listed.
inline int encodingIndex(text::Encoding encoding)
{
    for (int i = 0; i < int(std::size(kTerminalEncodings)); ++i) {
        if (kTerminalEncodings[i] == encoding)
            return i;
    }
    return 0;
}
