// The balloon tooltip: its size and shape around the text, its painting, and that it takes
// the place of the standard tooltip without taking the focus.
#include "app/Fonts.h"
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
    void oneLineHintGeometry();
    void balloonShapeAndItsReplacement();
    void gradientOutlineAndText();
    void tooltipEventShowsTheBalloonAndKeepsTheFocus();
};

void TestHintWindow::oneLineHintGeometry()
{
    TMyHintWindow hint;
    const QString text = QStringLiteral("隐藏配置项目");
    const QRect proposed = hint.proposedRect(text, QPoint(100, 100));
    QFont font(kSongTi);
    font.setPointSize(9);
    const QFontMetrics metrics(font);
    QCOMPARE(proposed.width(), metrics.boundingRect(QRect(0, 0, 400, 0), Qt::TextWordWrap, text).width() + 6);
    hint.ActivateHint(proposed, text);
    QCOMPARE(hint.width(), proposed.width() + 20);    // 26 wider than the text
    QCOMPARE(hint.height(), proposed.height() + 17);  // 19 higher than its line
    QCOMPARE(hint.geometry().topLeft(), proposed.topLeft() - QPoint(10, 5));
    QVERIFY(hint.geometry().top() > 100);             // below the pointer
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

QTEST_MAIN(TestHintWindow)
#include "tst_hintwindow.moc"
