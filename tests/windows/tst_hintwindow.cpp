// The balloon tooltip: its size and shape around the text, its painting, and that it takes
// the place of the standard tooltip without taking the focus.
#include "windows/Fonts.h"
#include "windows/HintWindow.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

class TestHintWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installFontFallbacks(); }
    void hintGeometry_data();
    void hintGeometry();
    void balloonShapeAndItsReplacement();
    void gradientOutlineAndText();
    void tooltipEventShowsTheBalloonAndKeepsTheFocus();
    void restingPointerShowsTheBalloonAndLeavingHidesIt();
    void balloonHidesByItself();
    void longHintKeepsEveryLine();
};

// The text's extent in the 9-point hint font plus 6 wide and 2 high; a text wider than 400 is
// wrapped. With the fonts the test setup installs a CJK character is 12 pixels wide and a line
// 15 high.
void TestHintWindow::hintGeometry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("proposed");
    QTest::newRow("six CJK characters") << QStringLiteral("隐藏配置项目") << QSize(78, 17);
    QTest::newRow("two CJK characters") << QStringLiteral("帮助") << QSize(30, 17);
    QTest::newRow("latin") << QStringLiteral("HEX") << QSize(28, 17);
    QTest::newRow("mixed") << QStringLiteral("COM3 串口") << QSize(67, 17);
    QTest::newRow("80 CJK characters: 33 a line") << QString(80, u'长') << QSize(402, 47);
}

void TestHintWindow::hintGeometry()
{
    QFETCH(QString, text);
    QFETCH(QSize, proposed);
    TMyHintWindow hint;
    const QRect rect = hint.proposedRect(text, QPoint(100, 100));
    QCOMPARE(rect.size(), proposed);
    QCOMPARE(rect.topLeft(), QPoint(100, 120));        // below the pointer
    hint.ActivateHint(rect, text);
    QCOMPARE(hint.width(), rect.width() + 20);          // 26 wider than the text
    QCOMPARE(hint.height(), rect.height() + 17);        // 19 higher than its lines
    QCOMPARE(hint.geometry().topLeft(), QPoint(90, 115));
}

void TestHintWindow::balloonShapeAndItsReplacement()
{
    TMyHintWindow hint;
    hint.ActivateHint(QRect(100, 100, 80, 20), QStringLiteral("帮助"));
    const int w = hint.width();
    const int h = hint.height();
    QCOMPARE(hint.balloon(), QPolygon({QPoint(0, 11), QPoint(10, 11), QPoint(5, 0), QPoint(15, 11), QPoint(w, 11),
                                       QPoint(w, h), QPoint(0, h)}));
    const QRegion shape = hint.mask();
    QVERIFY(shape.contains(QPoint(7, 4)));      // the tail, leaning to the left
    QVERIFY(!shape.contains(QPoint(1, 4)));     // cut away beside it
    QVERIFY(!shape.contains(QPoint(12, 4)));
    QVERIFY(!shape.contains(QPoint(w - 5, 3)));
    QVERIFY(shape.contains(QPoint(w - 5, h - 5)));

    hint.ActivateHint(QRect(100, 100, 30, 20), QStringLiteral("日志"));   // smaller: the shape follows
    QVERIFY(!hint.mask().contains(QPoint(w - 5, h - 5)));
    QVERIFY(hint.mask().contains(QPoint(hint.width() - 3, hint.height() - 3)));
}

void TestHintWindow::gradientOutlineAndText()
{
    TMyHintWindow hint;
    hint.ActivateHint(QRect(100, 100, 60, 14), QStringLiteral("HEX"));   // 31 high: bands of 0, 17, ...
    QCOMPARE(hint.height(), 31);
    const QImage image = hint.grab().toImage();
    // 15 bands of two rows, v = 0, 17, ..., 238.
    QCOMPARE(image.pixelColor(20, 1), QColor(0, 0, 255));
    QCOMPARE(image.pixelColor(20, 12), QColor(102, 102, 255));
    QCOMPARE(image.pixelColor(20, 13), QColor(102, 102, 255));
    QCOMPARE(image.pixelColor(20, 29), QColor(238, 238, 255));
    QCOMPARE(image.pixelColor(0, 20), QColor(14, 35, 105));    // the outline
    // Black text somewhere in its line, which ends 2 pixels above the bottom.
    bool black = false;
    for (int y = 0; y < hint.height(); ++y)
        for (int x = 4; x < 40; ++x)
            black = black || image.pixelColor(x, y) == QColor(Qt::black);
    QVERIFY(black);
}

void TestHintWindow::tooltipEventShowsTheBalloonAndKeepsTheFocus()
{
    HintWindowInstaller *installer = HintWindowInstaller::install();
    QCOMPARE(HintWindowInstaller::install(), installer);   // one for the application
    QWidget window;
    auto *edit = new QLineEdit(&window);
    auto *button = new QPushButton(QStringLiteral("?"), &window);
    button->setToolTip(QStringLiteral("帮助"));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(edit);
    layout->addWidget(button);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    edit->setFocus();
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(button, &help);
    TMyHintWindow *hint = installer->hintWindow();
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), QStringLiteral("帮助"));
    QVERIFY(!QToolTip::isVisible());
    QVERIFY(edit->hasFocus());
    QTest::keyClick(edit, Qt::Key_A);
    QVERIFY(!hint->isVisible());
}

// The pointer as a user moves it: resting on a button brings its balloon, moving off it
// onto a control without a hint takes the balloon away.
void TestHintWindow::restingPointerShowsTheBalloonAndLeavingHidesIt()
{
    TMyHintWindow *hint = HintWindowInstaller::install()->hintWindow();
    QWidget window;
    auto *edit = new QLineEdit(&window);
    auto *button = new QPushButton(QStringLiteral("?"), &window);
    button->setToolTip(QStringLiteral("帮助"));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(edit);
    layout->addWidget(button);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::mouseMove(edit);
    QTest::mouseMove(button);
    QTRY_VERIFY(hint->isVisible());
    QCOMPARE(hint->text(), QStringLiteral("帮助"));
    QTest::mouseMove(edit);
    QTRY_VERIFY(!hint->isVisible());
}

// With the pointer still on the button, the balloon goes after its time.
void TestHintWindow::balloonHidesByItself()
{
    TMyHintWindow hint;
    hint.setShowTime(100);
    hint.ActivateHint(QRect(100, 100, 60, 14), QStringLiteral("日志"));
    QVERIFY(hint.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!hint.isVisible(), 5000);
    // Shown again, it gets its time again.
    hint.ActivateHint(QRect(100, 100, 60, 14), QStringLiteral("日志"));
    QVERIFY(hint.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!hint.isVisible(), 5000);
    // Left to itself, a balloon stays long enough to read, and a longer text longer.
    QVERIFY(TMyHintWindow::readingTime(QStringLiteral("日志")) >= 3000);
    QVERIFY(TMyHintWindow::readingTime(QString(60, u'字')) > TMyHintWindow::readingTime(QStringLiteral("日志")));
}

// A hint wider than a balloon is wrapped when measured; every line is painted, the last one
// ending just above the bottom.
void TestHintWindow::longHintKeepsEveryLine()
{
    TMyHintWindow hint;
    const QString text = QString(80, u'长');
    hint.ActivateHint(hint.proposedRect(text, QPoint(100, 100)), text);
    const QImage image = hint.grab().toImage();
    const auto rowHasText = [&image](int y) {   // the background is blue everywhere, the text is not
        for (int x = 4; x < image.width() - 4; ++x)
            if (image.pixelColor(x, y).blue() < 128)
                return true;
        return false;
    };
    QFont font(kSongTi);
    font.setPointSize(9);
    const int line = QFontMetrics(font).height();
    QVERIFY2(hint.height() >= 17 + 2 * line, "measured as more than one line");
    bool firstLine = false;
    bool lastLine = false;
    for (int y = 17; y < 17 + line; ++y)
        firstLine = firstLine || rowHasText(y);
    for (int y = hint.height() - 2 - line; y < hint.height() - 2; ++y)
        lastLine = lastLine || rowHasText(y);
    QVERIFY(firstLine);
    QVERIFY(lastLine);
}

QTEST_MAIN(TestHintWindow)
#include "tst_hintwindow.moc"
