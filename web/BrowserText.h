#pragma once
// The console's bytes as a browser's terminal takes them, and back: the page's terminal reads
// and types UTF-8, the device speaks the program's encoding (GBK, UTF-8 or raw bytes), so the
// server converts both ways, as the window's terminal does. A character split across reads is
// converted whole; a byte that is no character of the encoding shows as U+FFFD.
#include "core/text/stream_decoder.h"

#include <QByteArray>
#include <QString>

#include <span>
#include <vector>

class BrowserText {
public:
    explicit BrowserText(text::Encoding encoding);

    // Device bytes, as UTF-8 for the page; a character begun but not finished waits for the
    // next call.
    QByteArray toBrowser(std::span<const std::uint8_t> bytes);
    // What the page typed, as the device's bytes.
    QByteArray toDevice(const QString &typed) const;

private:
    text::StreamDecoder m_decoder;
    std::vector<text::Decoded> m_decoded;
};
