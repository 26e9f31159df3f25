// The greeting card: its greetings' fade, where snow settles in each mode, collapsing and
// expanding, and that a closed card goes on where it stopped. Frames are run by calling the
// tick handler directly, never by waiting for the timer.
#include "windows/Fonts.h"
#include "windows/GreetingWindow.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolButton>

// Drives TForm1 through its own fields and handlers: a test puts flakes, ball and mode into a
// known state, runs frames, and compares the counters, colours and images with values worked out
// beforehand. The common yardstick is freshPicture(): PictureCopy equals it while no snow lies on
// the picture, and paintSnow breaks that equality on purpose. parkFlakes and parkBall take the
// moving things out of the way, so that one or two flakes placed by hand decide the result. A new
// card starts in mode 1, and other modes are reached by clicking SpeedButton2 the right number of
// times.
class TestGreeting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installFontFallbacks(); }
    void controlsAndStart();
    void greetingFadesAndChangesWhileBlack();
    void greetingIsWrittenUnderThePicture();
    void modeFourSettlesNothing();
    void modeOneSettlesOnColour();
    void modeOneFlakeOnTheBallLeavesNothing();
    void modeTwoRenewsFlakesAboveTheWindowAtTheTop();
    void modeThreeSettlesOnTheLedgeOnly();
    void switchingModeClearsSettledSnow_data();
    void switchingModeClearsSettledSnow();
    void closingAndReopeningContinues();
    void collapseAndExpand();
    void timerRunsOnlyWhileActive();
    void draggingTheCaptionBarMovesTheCard();
};

namespace {

// Puts every flake far above the card, where no mode but 2 looks at it.
void parkFlakes(TForm1 &form)
{
    // The values are x, y, size, drift and fall. Falling one pixel a frame, such a flake would
    // need 100000 frames to reach the card, while the tests that park flakes run 60 at most.
    for (TForm1::Flake &flake : form.Flakes)
        flake = {1, -100000, 1, 0, 1};
}

// Stills the ball in the upper left corner, away from the picture and the greeting.
void parkBall(TForm1 &form, int x = 40, int y = 40)
{
    form.BallX = x;
    form.BallY = y;
    form.BallDX = form.BallDY = 0;
}

// The picture's upper left corner in card coordinates. Each half is rounded down on its own: 321 -
// 247 = 74 across and 172 - 65 = 107 down for the 642 by 345 card. Halving the difference instead
// would give 73 across. It uses the current height, so call it on an expanded card.
QPoint pictureOrigin(const TForm1 &form)
{
    return {form.width() / 2 - 495 / 2, form.height() / 2 - 130 / 2};
}

// Snow for the picture, as if a flake had settled.
void paintSnow(TForm1 &form)
{
    // Painting is in picture coordinates, not card coordinates. The painter ends with the
    // function, before a caller compares the image.
    QPainter painter(&form.PictureCopy);
    painter.fillRect(100, 50, 5, 5, Qt::white);
}

}   // namespace

void TestGreeting::controlsAndStart()
{
    TForm1 form;
    QCOMPARE(form.size(), QSize(642, 345));
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(form.findChild<QFrame *>("Panel1")->geometry(), QRect(0, 0, 642, 23));
    QCOMPARE(form.findChild<QLabel *>("Label1")->text(), QStringLiteral("恭贺新禧"));
    QCOMPARE(form.findChild<QLabel *>("Label1")->pos(), QPoint(35, 4));
    const struct { const char *name; QString caption, hint; int x; } buttons[] = {
        {"SpeedButton2", QStringLiteral("o"), QStringLiteral("模式切换"), 1},
        {"SpeedButton3", QStringLiteral("t"), QStringLiteral("最大/最小化"), 592},
        {"SpeedButton1", QStringLiteral("r"), QStringLiteral("关闭"), 617},
    };
    for (const auto &b : buttons) {
        auto *button = form.findChild<QToolButton *>(b.name);
        // Checked before use, so a renamed button fails with its name and not with a null pointer.
        QVERIFY2(button, b.name);
        QCOMPARE(button->text(), b.caption);
        QCOMPARE(button->toolTip(), b.hint);
        QCOMPARE(button->x(), b.x);
    }
    // The right and bottom borders start two pixels inside the card: 642 - 2 and 345 - 2.
    QCOMPARE(form.Panel3->geometry().left(), 640);
    QCOMPARE(form.Panel4->geometry().top(), 343);
    QVERIFY(form.Image1->isHidden());
    QCOMPARE(form.Image1->pixmap().size(), QSize(495, 130));
    QCOMPARE(form.Timer1->interval(), 60);
    // Building the card does not start the animation.
    QVERIFY(!form.Timer1->isActive());

    QCOMPARE(form.SnowMode, 1);
    QCOMPARE(form.SavedHeight, 345);
    QCOMPARE(form.FrameCount, 0);
    QCOMPARE(form.GreetIndex, 0);
    QCOMPARE(form.PictureCopy, form.freshPicture());
    for (const TForm1::Flake &flake : form.Flakes) {
        QVERIFY(flake.x >= 1 && flake.x <= 642);
        // Flakes start at most one card height above the top edge and none starts on the card, so
        // a new card has no snow in view.
        QVERIFY(flake.y >= -345 && flake.y < 0);
        QVERIFY(flake.size >= 1 && flake.size <= 7);
        QVERIFY(flake.drift >= -1 && flake.drift <= 1);
        QVERIFY(flake.fall == 1 || flake.fall == 2);
    }
    QVERIFY(form.BallDX >= -3 && form.BallDX <= 2);
    QVERIFY(form.BallDY >= -3 && form.BallDY <= 2);
    // Black is transparent in the picture as shown.
    QCOMPARE(qAlpha(form.PictureCopy.pixel(0, 0)), 0);
}

// Follows one full cycle of 256 frames. Up to frame 127 the red is 254 - 2n: 252 at frame 1, 2 at
// frame 126, 0 at frame 127. From there it climbs by 2 a frame to 254 at frame 254, and the last
// two frames leave it alone. The text changes at frame 127, when the red is 0.
void TestGreeting::greetingFadesAndChangesWhileBlack()
{
    TForm1 form;
    form.seedRandom(1);
    form.Timer1Timer();
    QCOMPARE(form.currentGreeting(), QStringLiteral("新年快乐！"));
    QCOMPARE(form.GreetColor, QColor(252, 0, 0));
    // Stops right after frame 126 has run, the last one before black.
    while (form.FrameCount != 126)
        form.Timer1Timer();
    QCOMPARE(form.GreetIndex, 0);
    QCOMPARE(form.GreetColor, QColor(2, 0, 0));
    form.Timer1Timer();   // frame 127: black, and the next greeting
    QCOMPARE(form.GreetColor, QColor(0, 0, 0));
    QCOMPARE(form.currentGreeting(), QStringLiteral("阖家幸福！"));
    form.Timer1Timer();
    QCOMPARE(form.GreetColor, QColor(2, 0, 0));
    while (form.FrameCount != 254)
        form.Timer1Timer();
    QCOMPARE(form.GreetColor, QColor(254, 0, 0));
    form.Timer1Timer();   // frame 255 keeps the colour of 254
    QCOMPARE(form.GreetColor, QColor(254, 0, 0));
    form.Timer1Timer();   // the counter wraps
    QCOMPARE(form.FrameCount, 0);
    QCOMPARE(form.GreetColor, QColor(254, 0, 0));

    const QStringList next = {QStringLiteral("万事如意！"), QStringLiteral("Happy New Year！"),
                              QStringLiteral("新年快乐！")};
    for (const QString &greeting : next) {
        // Starting from count 0, 256 frames pass through black exactly once, so each round moves
        // on by one greeting. The third round comes back to the first text.
        for (int i = 0; i < 256; ++i)
            form.Timer1Timer();
        QCOMPARE(form.currentGreeting(), greeting);
    }
}

void TestGreeting::greetingIsWrittenUnderThePicture()
{
    TForm1 form;
    parkFlakes(form);
    parkBall(form);
    form.Timer1Timer();
    // The band from 10 pixels under the picture holds the greeting's bright red, and nothing
    // else on the card is red.
    const int top = 345 / 2 + 130 / 2 + 10;
    int redInBand = 0;
    // The band starts at row 172 + 65 + 10 = 247 and stops before 343, where the bottom border
    // begins.
    for (int y = top; y < 343; ++y)
        for (int x = 0; x < 642; ++x)
            redInBand += form.BackBuffer.pixel(x, y) == qRgb(252, 0, 0);
    // Only the exact red of frame 1 is counted. Smoothed letter edges are blends with other
    // values, so the threshold is kept low.
    QVERIFY(redInBand > 20);
    QCOMPARE(form.BackBuffer.size(), QSize(642, 345));
}

void TestGreeting::modeFourSettlesNothing()
{
    TForm1 form;
    form.seedRandom(4);
    form.renewAllFlakes(345);
    for (int i = 0; i < 3; ++i)
        form.SpeedButton2Click();
    QCOMPARE(form.SnowMode, 4);
    QCOMPARE(form.SpeedButton2->text(), QStringLiteral("y"));
    // Long enough for the slowest flake: from -345 at one pixel a frame it is at 255 after 600
    // frames, past the picture's last row, 236.
    for (int i = 0; i < 600; ++i)
        form.Timer1Timer();
    QCOMPARE(form.PictureCopy, form.freshPicture());
}

void TestGreeting::modeOneSettlesOnColour()
{
    TForm1 form;
    form.seedRandom(5);
    parkFlakes(form);
    parkBall(form);
    // One flake falls straight onto the red lantern at the picture's left.
    const QPoint lantern = pictureOrigin(form) + QPoint(60, 60);
    // Starts at (134, 137), inside the picture's area but 30 pixels above the aimed point, with no
    // drift, so its column is known.
    form.Flakes[0] = {lantern.x(), lantern.y() - 30, 5, 0, 1};
    QImage before = form.freshPicture();
    // Ends at the first change to the picture. The bound of 40 turns a flake that does not settle
    // into a failed check below, not an endless loop.
    for (int i = 0; i < 40 && form.PictureCopy == before; ++i)
        form.Timer1Timer();
    QVERIFY(form.PictureCopy != before);
    QCOMPARE(form.Flakes[0].y, 0);   // and the flake starts again at the top
    // The new snow is white, where the flake settled on the picture.
    bool white = false;
    // Searches a strip around column 60, where the flake came down, as the exact row depends on
    // where it first met colour.
    for (int y = 0; y < 130; ++y)
        for (int x = 40; x < 80; ++x)
            white = white || (form.PictureCopy.pixel(x, y) == qRgb(255, 255, 255));
    QVERIFY(white);
}

void TestGreeting::modeOneFlakeOnTheBallLeavesNothing()
{
    TForm1 form;
    form.seedRandom(6);
    parkFlakes(form);
    // The ball stands over a black part of the picture, between the lantern and the banner,
    // so snow left there would show on the picture.
    const QPoint ball = pictureOrigin(form) + QPoint(158, 60);
    // The ball's corner is at (232, 167) and it does not move, so its 21 pixel square stays put
    // for the check at the end.
    parkBall(form, ball.x(), ball.y());
    form.BallInner = QColor(200, 60, 60);
    // With size 6 the centre lies 3 pixels in from the corner: it starts at (240, 140) and reaches
    // the ball's top row, 167, after 27 frames.
    form.Flakes[0] = {ball.x() + 5, ball.y() - 30, 6, 0, 1};
    QPoint centre;
    for (int i = 0; i < 60 && form.Flakes[0].y != 0; ++i) {
        // Noted before the tick, because the tick that ends the flake also resets its y, and the
        // place where it vanished would be lost.
        centre = QPoint(form.Flakes[0].x + 3, form.Flakes[0].y + 3);
        form.Timer1Timer();
    }
    // Tells a renewed flake from a loop that ran out: after 60 frames without a hit, y would be
    // 197.
    QCOMPARE(form.Flakes[0].y, 0);
    QVERIFY(QRect(ball, QSize(21, 21)).contains(centre));   // it vanished over the ball
    QCOMPARE(form.PictureCopy, form.freshPicture());
}

void TestGreeting::modeTwoRenewsFlakesAboveTheWindowAtTheTop()
{
    TForm1 form;
    form.seedRandom(2);
    parkBall(form);
    form.SpeedButton2Click();
    QCOMPARE(form.SnowMode, 2);
    QCOMPARE(form.SpeedButton2->text(), QStringLiteral("p"));
    form.renewAllFlakes(345);
    // At most 2 pixels of fall and half of size 7 bring a centre from -20 to -15, still above row
    // 0. Without the cap a flake starting at -1 could have its centre on the card.
    for (TForm1::Flake &flake : form.Flakes)
        flake.y = qMin(flake.y, -20);   // centres stay above the window after one step
    form.Timer1Timer();
    for (const TForm1::Flake &flake : form.Flakes)
        QCOMPARE(flake.y, 0);
    QCOMPARE(form.PictureCopy, form.freshPicture());
}

void TestGreeting::modeThreeSettlesOnTheLedgeOnly()
{
    TForm1 form;
    form.seedRandom(3);
    parkFlakes(form);
    parkBall(form);
    form.SpeedButton2Click();
    form.SpeedButton2Click();
    QCOMPARE(form.SnowMode, 3);
    QCOMPARE(form.SpeedButton2->text(), QStringLiteral("x"));
    const QPoint picture = pictureOrigin(form);
    // This flake and the next start at the same height with the same size and fall, so only the
    // column decides which one settles.
    form.Flakes[0] = {picture.x() + 10, picture.y() + 50, 4, 0, 1};    // over the lantern
    form.Flakes[1] = {picture.x() + 300, picture.y() + 50, 4, 0, 1};   // on the banner's top
    form.Timer1Timer();
    // One pixel further down: the flake fell on past the lantern, which would have caught it in
    // mode 1.
    QCOMPARE(form.Flakes[0].y, picture.y() + 51);
    QCOMPARE(form.Flakes[1].y, 0);
    // After the step the second flake's corner is at (374, 158) and its centre at (376, 160),
    // which is (302, 53) once the picture's origin (74, 107) is taken off.
    QCOMPARE(form.PictureCopy.pixel(302, 53), qRgb(255, 255, 255));
}

void TestGreeting::switchingModeClearsSettledSnow_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("caption");
    QTest::newRow("o to p") << 1 << 2 << QStringLiteral("p");
    QTest::newRow("p to x") << 2 << 3 << QStringLiteral("x");
    // The rows cover all four switches, the last of them wrapping from 4 back to 1.
    QTest::newRow("x to y") << 3 << 4 << QStringLiteral("y");
    QTest::newRow("y to o") << 4 << 1 << QStringLiteral("o");
}

void TestGreeting::switchingModeClearsSettledSnow()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, caption);
    TForm1 form;
    // Runs no clicks at all for the row that starts in mode 1. Snow is painted only afterwards,
    // since every switch clears it.
    while (form.SnowMode != from)
        form.SpeedButton2Click();
    paintSnow(form);
    // Makes sure the painted snow really shows; otherwise the comparison at the end would hold
    // without any clearing.
    QVERIFY(form.PictureCopy != form.freshPicture());
    // A real click, not a call to the handler, so the button's connection is tested as well.
    QTest::mouseClick(form.SpeedButton2, Qt::LeftButton);
    QCOMPARE(form.SnowMode, to);
    QCOMPARE(form.SpeedButton2->text(), caption);
    QCOMPARE(form.PictureCopy, form.freshPicture());
}

void TestGreeting::closingAndReopeningContinues()
{
    TForm1 form;
    form.seedRandom(8);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (int i = 0; i < 30; ++i)
        form.Timer1Timer();
    paintSnow(form);
    // Later painting on the card's picture does not reach this copy, because QImage detaches when
    // written to.
    const QImage snow = form.PictureCopy;
    const auto flakes = form.Flakes;
    const int ballX = form.BallX;

    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    QVERIFY(!form.isVisible());
    QVERIFY(!form.Timer1->isActive());
    form.show();   // compared at once, before the timer could tick
    QVERIFY(form.isVisible());
    QCOMPARE(form.FrameCount, 30);
    QCOMPARE(form.PictureCopy, snow);
    QCOMPARE(form.BallX, ballX);
    QCOMPARE(form.Flakes[0].y, flakes[0].y);
    form.Timer1Timer();
    // The count goes on from 30, where a card that started over would be at 1.
    QCOMPARE(form.FrameCount, 31);
}

void TestGreeting::collapseAndExpand()
{
    TForm1 form;
    // These 20 frames and the 20 run while collapsed leave the count well short of its wrap at
    // 256, so the 0 seen after expanding can only come from a reset.
    for (int i = 0; i < 20; ++i)
        form.Timer1Timer();
    paintSnow(form);

    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
    // Only the caption bar's 23 pixels remain.
    QCOMPARE(form.height(), 23);
    QVERIFY(form.Panel4->isHidden());
    QCOMPARE(form.SpeedButton3->text(), QStringLiteral("u"));
    for (int i = 0; i < 20; ++i)   // frames go on while collapsed
        form.Timer1Timer();
    // Frames drawn while collapsed use a buffer of the collapsed height.
    QCOMPARE(form.BackBuffer.height(), 23);

    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
    QCOMPARE(form.height(), 345);
    QVERIFY(!form.Panel4->isHidden());
    QCOMPARE(form.SpeedButton3->text(), QStringLiteral("t"));
    // Unlike closing and reopening, expanding starts afresh: the count is 0, the snow is gone and
    // the flakes are back above the card.
    QCOMPARE(form.FrameCount, 0);
    QCOMPARE(form.PictureCopy, form.freshPicture());
    for (const TForm1::Flake &flake : form.Flakes)
        QVERIFY(flake.y >= -345 && flake.y < 0);
}

void TestGreeting::timerRunsOnlyWhileActive()
{
    TForm1 form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY(form.Timer1->isActive());
    // The one place that relies on real ticks: the count starts at 0, and nothing here calls the
    // handler.
    QTRY_VERIFY_WITH_TIMEOUT(form.FrameCount > 0, 5000);

    // A second window takes the activation while the card stays open, so the timer must stop for
    // lost focus and not for being hidden.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!form.Timer1->isActive());
}

void TestGreeting::draggingTheCaptionBarMovesTheCard()
{
    TForm1 form;
    form.move(100, 100);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mousePress(form.Label1, Qt::LeftButton, {}, QPoint(5, 5));   // the title passes it on
    // Positions are relative to the label. From the press at (5, 5) the pointer goes 30 right and
    // 20 down, which takes the card from (100, 100) to (130, 120).
    QTest::mouseMove(form.Label1, QPoint(35, 25));
    QTest::mouseRelease(form.Label1, Qt::LeftButton, {}, QPoint(35, 25));
    // Retried, because the window system may apply a move later.
    QTRY_COMPARE(form.pos(), QPoint(130, 120));
}

// The card is a widget, so this needs the main function that creates a QApplication.
QTEST_MAIN(TestGreeting)
#include "tst_greeting.moc"
