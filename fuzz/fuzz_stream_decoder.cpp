// The text decoder on bytes from a device, in UTF-8 and in GBK:
// - nothing is lost or made up: the characters put back into bytes, and the raw bytes as they
//   are, give the input exactly;
// - decoding in blocks (with a flush only at the end) gives what decoding the whole does;
// - UTF-8 decodes exactly the well-formed sequences (RFC 3629), as a plain decoder of the
//   whole text finds them, and every other byte comes out raw.
#include "core/text/stream_decoder.h"
#include "fuzz_input.h"
#include "gbk_table.h"

#include <string>
#include <vector>

namespace text {
bool operator==(const Decoded &a, const Decoded &b)
{
    return a.code == b.code && a.raw == b.raw;
}
} // namespace text

namespace {

using text::Decoded;

std::vector<Decoded> decode(text::StreamDecoder decoder, std::string_view bytes, const std::vector<std::size_t> &sizes)
{
    std::vector<Decoded> out;
    for (const std::string_view block : fuzz::blocks(bytes, sizes)) {
        for (const char b : block)
            decoder.put(std::uint8_t(b), out);
    }
    decoder.flush(out);
    FUZZ_CHECK(!decoder.midCharacter());
    return out;
}

void appendUtf8(char32_t c, std::string &out)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence at the start of `s` (Unicode table 3-7), or 0.
std::size_t wellFormed(std::string_view s)
{
    const auto at = [&s](std::size_t i) { return i < s.size() ? std::uint8_t(s[i]) : 0; };
    const std::uint8_t b = at(0);
    const auto in = [](std::uint8_t x, int low, int high) { return x >= low && x <= high; };
    if (b < 0x80)
        return 1;
    if (in(b, 0xC2, 0xDF))
        return in(at(1), 0x80, 0xBF) ? 2 : 0;
    if (in(b, 0xE0, 0xEF)) {
        const int low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        return in(at(1), low, high) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(b, 0xF0, 0xF4)) {
        const int low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        return in(at(1), low, high) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

void utf8(std::string_view bytes, const std::vector<std::size_t> &sizes)
{
    const std::vector<Decoded> out = decode(text::StreamDecoder(text::Encoding::Utf8), bytes, sizes);
    std::string back;
    std::size_t i = 0;
    for (const Decoded &d : out) {
        const std::size_t length = wellFormed(bytes.substr(i));
        if (d.raw) {
            FUZZ_CHECK(d.code >= 0x80 && d.code <= 0xFF && length == 0);
            back += char(d.code);
            ++i;
        } else {
            FUZZ_CHECK(d.code <= 0x10FFFF && !(d.code >= 0xD800 && d.code <= 0xDFFF));
            const std::size_t before = back.size();
            appendUtf8(d.code, back);
            FUZZ_CHECK(back.size() - before == length);
            i += length;
        }
    }
    FUZZ_CHECK(back == bytes);
    FUZZ_CHECK(out == decode(text::StreamDecoder(text::Encoding::Utf8), bytes, {}));
}

void gbk(std::string_view bytes, const std::vector<std::size_t> &sizes)
{
    const fuzz::GbkStandIn &standIn = fuzz::gbkStandIn();
    const std::vector<Decoded> out = decode(text::StreamDecoder(text::Encoding::Gbk, standIn.table), bytes, sizes);
    std::string back;
    for (const Decoded &d : out) {
        if (d.raw) {
            FUZZ_CHECK(d.code >= 0x80 && d.code <= 0xFF);
            back += char(d.code);
        } else if (d.code < 0x80) {
            back += char(d.code);
        } else if (d.code == standIn.table->single80) {
            back += '\x80';
        } else {
            const auto found = standIn.pairOf.find(d.code);
            FUZZ_CHECK(found != standIn.pairOf.end());
            back += char(found->second.first);
            back += char(found->second.second);
        }
    }
    FUZZ_CHECK(back == bytes);
    FUZZ_CHECK(out == decode(text::StreamDecoder(text::Encoding::Gbk, standIn.table), bytes, {}));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t options = input.byte();
    const std::vector<std::size_t> sizes = input.blockSizes();
    if (options & 1)
        gbk(input.rest(), sizes);
    else
        utf8(input.rest(), sizes);
    return 0;
}
