/*
 * Checks a decoder that turns a stream of UTF-8, GBK or raw bytes into characters, handing back as
 * raw bytes those that form none. Tables of short inputs fix what put() and flush() give, with the
 * output written as text by shown(). That byte-at-a-time path then serves as the reference for the
 * two faster ones, decode() and singleBytePrefix(), which are compared with it on pseudo-random
 * bytes. A decoder keeps an unfinished character between calls, so the tests flush before
 * comparing whole streams.
 */
#include "core/text/stream_decoder.h"

#include <QTest>

namespace {

// What the decoder gave, as text: characters as themselves, raw bytes as <XX>.
QString shown(const std::vector<text::Decoded> &decoded)
{
    QString text;
    for (const text::Decoded &d : decoded) {
        // Raw and decoded values must look different, or a raw 0xE9 could pass for U+00E9. The
        // number is padded to two digits and the whole is put in upper case, so 0xD6 gives <D6>.
        if (d.raw)
            text += QStringLiteral("<%1>").arg(uint(d.code), 2, 16, QLatin1Char('0')).toUpper();
        else
            text += QString::fromUcs4(&d.code, 1);
    }
    return text;
}

// The decoder belongs to the caller and keeps its pending bytes from one call to the next, while
// the returned text covers this call alone. Without flushAtEnd a character still unfinished is
// missing from the result.
QString decodeAll(text::StreamDecoder &decoder, const QByteArray &bytes, bool flushAtEnd = false)
{
    std::vector<text::Decoded> out;
    for (const char b : bytes)
        decoder.put(std::uint8_t(b), out);
    if (flushAtEnd)
        decoder.flush(out);
    return shown(out);
}

// A few pairs of code page 936, enough to show how pairs, lone leads and bad trails come out.
std::shared_ptr<const text::DoubleByteTable> smallGbkTable()
{
    auto table = std::make_shared<text::DoubleByteTable>();
    table->at(0xD6, 0xD0) = U'中';
    table->at(0xCE, 0xC4) = U'文';
    table->at(0x81, 0x40) = U'丂';   // the first pair, its trail a printable ASCII byte
    table->single80 = U'€';
    return table;
}

} // namespace

class TestStreamDecoder : public QObject {
    Q_OBJECT
private slots:
    void utf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ASCII") << QByteArray("Router#") << QStringLiteral("Router#");
        QTest::newRow("two, three and four bytes") << QByteArray("\xc2\xa3\xe4\xb8\xad\xf0\x9f\x98\x80")
                                                   << QStringLiteral("£中😀");
        // The literal is split because a hex escape takes in every hex digit that follows: "\x80b"
        // would be read as one escape, not as 0x80 and a 'b'.
        QTest::newRow("a continuation byte alone") << QByteArray("a\x80" "b") << QStringLiteral("a<80>b");
        QTest::newRow("cut short by ASCII") << QByteArray("\xe4\xb8" "A") << QStringLiteral("<E4><B8>A");
        // The second E4 ends the first sequence but is not lost with it: it starts a new one,
        // which B8 AD complete.
        QTest::newRow("cut short by a new lead") << QByteArray("\xe4\xe4\xb8\xad")
                                                 << QStringLiteral("<E4>中");
        // C0 AF would carry the bits of 0x2F, a slash, which has a one-byte form. The three-byte
        // row below spells the same slash, and in both each byte comes out raw.
        QTest::newRow("overlong two-byte form") << QByteArray("\xc0\xaf") << QStringLiteral("<C0><AF>");
        QTest::newRow("overlong three-byte form") << QByteArray("\xe0\x80\xaf")
                                                  << QStringLiteral("<E0><80><AF>");
        // These bits give 0xD000 + 0x800 = U+D800, the first surrogate, which is not a character.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("<ED><A0><80>");
        // 4 << 18 is 0x100000 and the second byte adds 0x10 << 12, giving 0x110000, one past the
        // last code point. F4 itself is a good lead, as the U+10FFFF row shows, so the second byte
        // decides.
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                       << QStringLiteral("<F4><90><80><80>");
        QTest::newRow("bytes UTF-8 never uses") << QByteArray("\xfe\xff") << QStringLiteral("<FE><FF>");
        QTest::newRow("the highest character") << QByteArray("\xf4\x8f\xbf\xbf")
                                               << QString::fromUcs4(U"\U0010FFFF", 1);
    }
    void utf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        text::StreamDecoder decoder(text::Encoding::Utf8);
        QCOMPARE(decodeAll(decoder, bytes, true), shown);
    }

    void gbk_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("pairs") << QByteArray("\xd6\xd0\xce\xc4") << QStringLiteral("中文");
        QTest::newRow("ASCII between") << QByteArray("a\xd6\xd0" "b") << QStringLiteral("a中b");
        QTest::newRow("a trail that is ASCII") << QByteArray("\x81\x40") << QStringLiteral("丂");
        QTest::newRow("the euro byte") << QByteArray("\x80") << QStringLiteral("€");
        QTest::newRow("a lead before a byte that is no trail") << QByteArray("\xd6\x20")
                                                               << QStringLiteral("<D6> ");
        // A byte in the lead range is a trail too: the two are one pair, known or not.
        QTest::newRow("a lead before a lead") << QByteArray("\xd6\xd6\xd0") << QStringLiteral("<D6><D6><D0>");
        QTest::newRow("a pair that means nothing") << QByteArray("\xa2\xa0") << QStringLiteral("<A2><A0>");
        // Only the lead comes out raw here: a trail below 0x80 stays the ASCII character it would
        // be alone, so an unmapped pair does not swallow text.
        QTest::newRow("a pair that means nothing, ASCII trail") << QByteArray("\xa2\x41")
                                                                << QStringLiteral("<A2>A");
        QTest::newRow("0xFF") << QByteArray("\xff") << QStringLiteral("<FF>");
    }
    void gbk()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        text::StreamDecoder decoder(text::Encoding::Gbk, smallGbkTable());
        QCOMPARE(decodeAll(decoder, bytes, true), shown);
    }

    void rawBytesAreEachACharacter()
    {
        text::StreamDecoder decoder(text::Encoding::RawBytes);
        QCOMPARE(decodeAll(decoder, QByteArray("a\xd6\xd0")), QStringLiteral("a<D6><D0>"));
    }

    // A character begun in one read waits for the rest; only a flush gives its bytes up.
    void aCharacterWaitsForItsLastByte()
    {
        text::StreamDecoder utf8(text::Encoding::Utf8);
        // E4 B8 are the first two of the three bytes of U+4E2D. Nothing may come out yet, and the
        // AD given in a separate call must complete the character.
        QCOMPARE(decodeAll(utf8, QByteArray("\xe4\xb8")), QString());
        QVERIFY(utf8.midCharacter());
        QCOMPARE(decodeAll(utf8, QByteArray("\xad")), QStringLiteral("中"));
        QVERIFY(!utf8.midCharacter());

        text::StreamDecoder gbk(text::Encoding::Gbk, smallGbkTable());
        QCOMPARE(decodeAll(gbk, QByteArray("\xd6")), QString());
        QCOMPARE(decodeAll(gbk, QByteArray(), true), QStringLiteral("<D6>"));
    }

    // The bulk decoder must give what the byte-at-a-time one gives, however the bytes are cut,
    // however little room it has, with or without stopping at ASCII, and with put() between.
    void bulkDecodeMatchesPut_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::newRow("UTF-8") << int(text::Encoding::Utf8);
        QTest::newRow("GBK") << int(text::Encoding::Gbk);
        QTest::newRow("raw bytes") << int(text::Encoding::RawBytes);
    }
    void bulkDecodeMatchesPut()
    {
        QFETCH(int, encoding);
        // A full table, with holes, so that pairs, lone leads and unmapped pairs all occur.
        auto table = std::make_shared<text::DoubleByteTable>();
        // Each mapped pair gets a code of its own, so a pair looked up in the wrong place shows as
        // a different character. There are at most 126 * 191 = 24066 of them, which from 0x4E00
        // stays below the surrogates at 0xD800.
        char32_t next = 0x4E00;
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail)
                if (text::DoubleByteTable::isTrail(std::uint8_t(trail)) && (lead * 7 + trail) % 11 != 0)
                    table->at(std::uint8_t(lead), std::uint8_t(trail)) = next++;
        table->single80 = U'\u20AC';
        const auto kind = text::Encoding(encoding);

        // The fixed seed gives the same bytes and cuts on each run, so a failure can be repeated.
        // Adding or moving a call to random() changes all that follows it.
        std::uint32_t state = 12345;
        auto random = [&state](std::uint32_t bound) {
            state = state * 1103515245u + 12345u;
            // The low bits of such a generator repeat after very few steps (the lowest just
            // alternates), so the lowest eight are dropped before the remainder is taken.
            return (state >> 8) % bound;
        };
        for (int round = 0; round < 300; ++round) {
            // Bytes drawn from a mix that favours what UTF-8 and GBK sequences are made of.
            std::vector<std::uint8_t> bytes(1 + random(400));
            for (std::uint8_t &b : bytes) {
                static const std::uint8_t kPicks[] = {0x41, 0x0A, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                                      0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x40, 0x7F, 0xFE};
                b = random(3) == 0 ? std::uint8_t(random(256)) : kPicks[random(std::size(kPicks))];
            }
            text::StreamDecoder reference(kind, table);
            std::vector<text::Decoded> expected;
            for (const std::uint8_t b : bytes)
                reference.put(b, expected);

            text::StreamDecoder bulk(kind, table);
            std::vector<text::Decoded> got;
            std::size_t at = 0;
            while (at < bytes.size()) {
                // About one step in eight goes through put(), so that a character begun by one
                // method has to be finished by the other.
                if (random(8) == 0) {
                    bulk.put(bytes[at++], got);
                    continue;
                }
                const std::size_t length = std::min<std::size_t>(1 + random(40), bytes.size() - at);
                // The room never falls below kMostPerByte, the least with which the test expects
                // decode() to get through a byte; the random part makes the output fill up at
                // varying points.
                const std::size_t room = text::StreamDecoder::kMostPerByte + random(20);
                std::vector<text::Decoded> out(room);
                std::size_t produced = 0;
                const std::size_t used = bulk.decode(std::span<const std::uint8_t>(bytes.data() + at, length),
                                                     out.data(), room, produced, random(2) == 0);
                // A call that used no bytes would leave `at` where it was and the loop might never
                // end, so progress is demanded before going on.
                QVERIFY(used >= 1);
                QVERIFY(produced <= room);
                // Only the first `produced` entries were written by the decoder; the rest of `out`
                // is still default values.
                got.insert(got.end(), out.begin(), out.begin() + std::ptrdiff_t(produced));
                at += used;
            }
            // The pending state has to be compared before the flush, which gives up the unfinished
            // bytes on both sides.
            QCOMPARE(bulk.midCharacter(), reference.midCharacter());
            reference.flush(expected);
            bulk.flush(got);
            // The sizes must be known to agree first, since the loop indexes `expected` by the
            // length of `got`.
            QCOMPARE(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                QCOMPARE(uint(got[i].code), uint(expected[i].code));
                QCOMPARE(got[i].raw, expected[i].raw);
            }
        }
    }

    // The bytes a caller may show as bytes: around the 16-byte steps of the scan and its end.
    void singleBytePrefix_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("prefix");
        const int utf8 = int(text::Encoding::Utf8);
        const int gbk = int(text::Encoding::Gbk);
        const QByteArray sixteen("0123456789abcdef");
        QTest::newRow("nothing") << utf8 << QByteArray() << 0;
        QTest::newRow("ASCII") << utf8 << QByteArray("Router#") << 7;
        QTest::newRow("a character first") << utf8 << QByteArray("\xc3\xa9") << 0;
        // The next read may bring the continuation byte, so a lead at the very end cannot be
        // counted as a byte on its own. In the row below, 'a' follows the lead and settles that it
        // begins nothing, so all three count.
        QTest::newRow("a lead that ends the bytes") << utf8 << QByteArray("ab\xc3") << 2;
        QTest::newRow("a lead before ASCII") << utf8 << QByteArray("\xc3" "ab") << 3;
        QTest::newRow("bytes that begin nothing") << utf8 << QByteArray("\x80\xbf\xc0\xc1\xf5\xff") << 6;
        // The prefix may stop early: the 'b' means that E1 80 never becomes a character, yet the
        // scan is expected to stop at E1, whose next byte is a fitting continuation.
        QTest::newRow("the first of a three-byte form") << utf8 << QByteArray("a\xe1\x80" "b") << 1;
        QTest::newRow("the highest lead") << utf8 << QByteArray("a\xf4\x8f") << 1;
        // The character lies across the first 16-byte step, its lead at 15 and its continuation at
        // 16, so the lead must be judged with a byte from beyond the step.
        QTest::newRow("a character at 15") << utf8 << sixteen.left(15) + "\xc3\xa9" << 15;
        QTest::newRow("a character at 16") << utf8 << sixteen + "\xc3\xa9" << 16;
        QTest::newRow("a character at 17") << utf8 << sixteen + "g\xc3\xa9" << 17;
        QTest::newRow("a lead ending 17 bytes") << utf8 << sixteen + "\xc3" << 16;
        QTest::newRow("a lead ending 33 bytes") << utf8 << sixteen + sixteen + "\xc3" << 32;
        QTest::newRow("a character at 40") << utf8 << sixteen + sixteen + "\xc3" "1234567\xc3\xa9" << 40;
        // 16 + 2 + 16 + 6 = 40 bytes, with leads that are each followed by ASCII and a
        // continuation byte with no lead before it, so nothing stops the scan.
        QTest::newRow("no character in 40") << utf8 << sixteen + "\xa9\xc3" + sixteen + "\xc3(\xc3(\xc3" "3" << 40;
        QTest::newRow("GBK: ASCII then a lead") << gbk << QByteArray("ab\x81\x40") << 2;
        QTest::newRow("GBK: 0xFF stands alone") << gbk << QByteArray("\xff" "a") << 2;
        // 0x80 is one byte here too, but it decodes to the euro sign of the table and not to
        // itself, so it cannot be part of the prefix.
        QTest::newRow("GBK: the euro byte") << gbk << QByteArray("\x80") << 0;
        QTest::newRow("raw bytes: all") << int(text::Encoding::RawBytes) << QByteArray("\xc3\xa9\x81\x40") << 4;
    }
    void singleBytePrefix()
    {
        QFETCH(int, encoding);
        QFETCH(QByteArray, bytes);
        QFETCH(int, prefix);
        const text::StreamDecoder decoder(text::Encoding(encoding), smallGbkTable());
        const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                                 std::size_t(bytes.size()));
        QCOMPARE(int(decoder.singleBytePrefix(span)), prefix);
    }

    // Decoding the prefix byte by byte as itself, and the rest afresh, gives what decoding the
    // whole gives.
    void singleBytePrefixStandsAlone()
    {
        std::uint32_t state = 777;
        auto random = [&state](std::uint32_t bound) {
            state = state * 1103515245u + 12345u;
            return (state >> 8) % bound;
        };
        for (const auto kind : {text::Encoding::Utf8, text::Encoding::Gbk}) {
            for (int round = 0; round < 3000; ++round) {
                // Lengths run from 0 to 47, so empty input is covered as well as inputs on both
                // sides of 16 and 32 bytes.
                std::vector<std::uint8_t> bytes(random(48));
                for (std::uint8_t &b : bytes)
                    b = random(2) == 0 ? std::uint8_t('a' + random(26)) : std::uint8_t(0x80 + random(128));
                text::StreamDecoder whole(kind, smallGbkTable());
                std::vector<text::Decoded> expected;
                for (const std::uint8_t b : bytes)
                    whole.put(b, expected);
                whole.flush(expected);

                text::StreamDecoder split(kind, smallGbkTable());
                const std::size_t prefix = split.singleBytePrefix(bytes);
                QVERIFY(prefix <= bytes.size());
                std::vector<text::Decoded> got;
                // The prefix bytes are never given to `split`. They are written down as a caller
                // would show them, raw from 0x80 up, and the decoder starts with nothing pending
                // at the byte after them.
                for (std::size_t i = 0; i < prefix; ++i)
                    got.push_back({bytes[i], bytes[i] >= 0x80});
                for (std::size_t i = prefix; i < bytes.size(); ++i)
                    split.put(bytes[i], got);
                split.flush(got);
                QCOMPARE(shown(got), shown(expected));
            }
        }
        text::StreamDecoder pending(text::Encoding::Utf8);
        std::vector<text::Decoded> out;
        // With C3 held back, even plain ASCII has no prefix: shown directly, 'a' would come out
        // ahead of the byte the decoder still holds.
        pending.put(0xC3, out);
        const std::uint8_t ascii[] = {'a', 'b'};
        QCOMPARE(pending.singleBytePrefix(ascii), std::size_t(0));
    }

    // With ASCII breaks the bulk decoder stops before ASCII that begins a character.
    void bulkDecodeStopsAtAscii()
    {
        text::StreamDecoder decoder(text::Encoding::Utf8);
        const std::uint8_t bytes[] = {0xC3, 0xA9, 'a', 'b'};
        text::Decoded out[16];
        std::size_t produced = 0;
        // C3 A9 make U+00E9, so two bytes are used for one character and the call ends before 'a'.
        // The second call starts again at the first byte and, without breaks, takes all four.
        QCOMPARE(decoder.decode(bytes, out, 16, produced, true), std::size_t(2));
        QCOMPARE(produced, std::size_t(1));
        QCOMPARE(decoder.decode(bytes, out, 16, produced, false), std::size_t(4));
    }
};

QTEST_APPLESS_MAIN(TestStreamDecoder)
#include "tst_stream_decoder.moc"
