#pragma once
// The greeting card window, opened from the help button by the main window's title: a picture
// in the middle, snow that falls and settles on it, a bouncing ball and four greetings that fade
// in and out under the picture.
#include <QColor>
#include <QDialog>
#include <QImage>
#include <QRandomGenerator>
#include <QTimer>

#include <array>
#include <cstdint>
#include <optional>

class QFrame;
class QLabel;
class QToolButton;

class TForm1 : public QDialog {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);

    struct Flake {
        std::int32_t x = 0, y = 0;   // upper left corner of the flake's square
        std::int32_t size = 0;       // diameter
        std::int32_t drift = 0;      // horizontal step per frame
        std::int32_t fall = 0;       // vertical step per frame
    };

    // The captions that name each button's state; the button paints a sign for each.
    static constexpr QChar kModeCaptions[4] = {u'o', u'p', u'x', u'y'};   // SnowMode 1 to 4
    static constexpr QChar kCaptionCollapse = u't';
    static constexpr QChar kCaptionExpand = u'u';
    static constexpr QChar kCaptionClose = u'r';

    // One frame of the animation, as each Timer1 tick runs it.
    void Timer1Timer();
    void SpeedButton2Click();   // next snow mode, settled snow cleared
    void SpeedButton3Click();   // collapse to the caption bar, or expand again

    // Start-up seeds from the clock; a fixed seed makes a run repeatable.
    void seedRandom(quint32 seed) { Random.seed(seed); }
    // Every flake starts anew somewhere in the `span` pixels above the window.
    void renewAllFlakes(int span);
    // Image1's picture with black turned transparent, as PictureCopy starts out.
    QImage freshPicture() const;
    QString currentGreeting() const;

    QFrame *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QToolButton *SpeedButton2 = nullptr;
    QToolButton *SpeedButton3 = nullptr;
    QFrame *Panel2 = nullptr;
    QFrame *Panel3 = nullptr;
    QFrame *Panel4 = nullptr;
    QLabel *Image1 = nullptr;
    QTimer *Timer1 = nullptr;

    // Animation state; it lives as long as the window, also while the window is closed.
    std::array<Flake, 100> Flakes{};
    std::uint8_t FrameCount = 0;   // wraps from 255 to 0: one fade of the greeting
    int GreetIndex = 0;
    int SnowMode = 1;
    int SavedHeight = 0;
    int BallX = 400, BallY = 40;
    int BallDX = 0, BallDY = 0;
    int BallRadius = 10;
    QColor BallOuter{0, 0, 0};
    QColor BallInner{255, 255, 255};
    QColor GreetColor{0, 0, 0};   // the greeting's colour, kept when a frame leaves it alone
    QImage BackBuffer;
    QImage PictureCopy;           // the picture with its settled snow; transparent where black

protected:
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    QToolButton *makeCaptionButton(const char *name, QChar caption, const QString &hint, int x);
    int random(int n);
    Flake newFlake(int top);
    QColor randomColor();

    void moveBall();
    void drawBall(QPainter &painter) const;
    QPoint pictureOrigin() const;
    void snowfall(QPainter &painter);
    void snowflake(QPainter &painter, Flake &flake);
    bool settlesBefore(const Flake &flake, bool &onBall) const;
    bool settlesAfter(const Flake &flake) const;
    bool onLedge(const Flake &flake) const;
    bool inBall(QPoint p) const;
    std::optional<QRgb> pixelAt(QPoint p) const;
    void settle(const Flake &flake);
    void drawGreeting(QPainter &painter);

    QRandomGenerator Random;
    std::optional<QPoint> m_dragOffset;   // for platforms that cannot move a window themselves
};
