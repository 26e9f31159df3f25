#pragma once
// The terminal's text encodings on the Qt side: the code page 936 table the core's decoder
// looks characters up in, text turned into the bytes a device expects, and the encoding the
// user's locale suggests.
#include "core/text/stream_decoder.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Code page 936 (GBK), built once from the system's converter.
std::shared_ptr<const text::DoubleByteTable> gbkTable();

// `characters` as the bytes of `encoding`. With raw bytes each character up to U+00FF is one
// byte, the inverse of what the terminal shows. A character the encoding cannot carry becomes
// '?'.
QByteArray encodeText(const QString &characters, text::Encoding encoding);

// GBK for the code sets GBK, GB2312, GB18030 and CP936; UTF-8 for UTF-8; raw bytes otherwise.
text::Encoding encodingForCodeset(const QByteArray &codeset);
// The same for the code set of the locale this program runs in.
text::Encoding systemDefaultEncoding();
// The encoding a stored name gives ("GBK", "UTF-8" or "RawBytes", blanks around it allowed);
// the locale's default for any other name.
text::Encoding encodingNamed(const QString &name);
