// bench_paint: how long the terminal widget takes to paint one full screen, for the screens a
// flood leaves behind: console text, console text with a few bytes no font has a glyph for
// (binary data shown in raw bytes, as bench_fanout's records are), and Chinese text. A flood
// repaints the whole screen every frame, on the thread that also takes the output in.
// The last line is "RESULT ...", milliseconds per painted screen.
#include "components/TextEncoding.h"
#include "termview/TerminalView.h"
#include "windows/Fonts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 300;

QByteArray consoleScreen()
{
    QByteArray text;
    for (int line = 0; line < 30; ++line)
        text += QByteArrayLiteral("Dec 16 04:12:07 rtr-lab3 %LINK-3-UPDOWN: Interface GigabitEthernet0/") + QByteArray::number(line)
                + QByteArrayLiteral(", changed state to up\r\n");
    return text;
}

// Each line carries three bytes from 0x80 to 0x9F, which show as characters no font draws.
QByteArray binaryScreen()
{
    QByteArray text;
    for (int line = 0; line < 30; ++line) {
        QByteArray record = QByteArrayLiteral("seq ") + QByteArray::number(line) + QByteArrayLiteral(" \x81\x92\x9e stamp ");
        while (record.size() < 62)
            record += char(0x20 + (line + record.size()) % 95);
        text += record + QByteArrayLiteral("\r\n");
    }
    return text;
}

QByteArray chineseScreen()
{
    QByteArray text;
    for (int line = 0; line < 30; ++line)
        text += QStringLiteral("接口 GigabitEthernet0/%1 状态变为打开，链路正常，时间 04:12:07\r\n").arg(line).toUtf8();
    return text;
}

double msPerFrame(TerminalView &view, const QByteArray &screen)
{
    view.clearAll();
    view.feed(screen);
    QImage image(view.size(), QImage::Format_RGB32);
    QElapsedTimer clock;
    clock.start();
    // The text alone, as output repaints it: the scroll bars are drawn only when they change.
    for (int frame = 0; frame < kFrames; ++frame) {
        QPainter painter(&image);
        view.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    }
    return double(clock.nsecsElapsed()) / 1e6 / kFrames;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installFontFallbacks();
    TerminalView view;
    view.setFont(namedFont(kCourier, 20));   // the main window's terminal font
    view.resize(view.sizeHint());
    view.show();
    view.setEncoding(text::Encoding::RawBytes, nullptr, {});
    const double console = msPerFrame(view, consoleScreen());
    const double binary = msPerFrame(view, binaryScreen());
    view.setEncoding(text::Encoding::Utf8, nullptr, {});
    const double chinese = msPerFrame(view, chineseScreen());
    std::printf("console text:          %.3f ms a screen\n", console);
    std::printf("text with binary bytes: %.3f ms a screen\n", binary);
    std::printf("Chinese text:          %.3f ms a screen\n", chinese);
    std::printf("RESULT consoleMs=%.3f binaryMs=%.3f chineseMs=%.3f\n", console, binary, chinese);
    return 0;
}
