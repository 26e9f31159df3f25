#include "windows/GreetingWindow.h"

#include "windows/Controls.h"
#include "windows/Fonts.h"
#include "windows/HintWindow.h"

#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QWindow>

#include <cstdlib>

namespace {

constexpr QSize kCardSize(642, 345);
constexpr QSize kPictureSize(495, 130);
constexpr int kCaptionHeight = 23;
constexpr int kStrip = 2;
constexpr int kGreetingPoints = 22;
const QColor kInactiveCaption(191, 205, 219);
const QColor kInactiveCaptionText(212, 208, 200);
const QColor kWhite(255, 255, 255);
const QColor kYellow(255, 255, 0);   // the picture's gold: snow never settles on it in mode 1

quint32 clockSeed() { return quint32(QDateTime::currentMSecsSinceEpoch()); }

// A filled circle in the square from (left, top) to (right, bottom), the right and bottom
// edges excluded, outline in the same colour, never smoothed: modes 1 and 2 read exact colours.
void fillDisc(QPainter &painter, int left, int top, int right, int bottom, const QColor &color)
{
    const QRect square(left, top, right - left, bottom - top);
    if (square.width() <= 2 || square.height() <= 2) {   // too small to be round
        painter.fillRect(square, color);
        return;
    }
    painter.setPen(color);
    painter.setBrush(color);
    painter.drawEllipse(square.adjusted(0, 0, -1, -1));   // the outline adds a pixel each way
}

// The card's picture: a red lantern on the left, a blossoming branch over a red banner on the
// right, gold (pure yellow) trim and characters, all on black, which is transparent.
QImage drawPicture()
{
    QImage picture(kPictureSize, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter p(&picture);
    const QColor red(210, 20, 30), brown(120, 70, 30), blossom(235, 90, 150);

    p.setPen(QPen(kYellow, 2));                                  // lantern: cord, caps, tassel
    p.drawLine(95, 0, 95, 14);
    p.drawLine(95, 106, 95, 127);
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawEllipse(40, 18, 110, 86);
    p.setBrush(kYellow);
    p.drawRect(72, 12, 46, 8);
    p.drawRect(72, 101, 46, 7);

    p.setPen(QPen(brown, 4));                                    // branch above the banner
    p.drawLine(190, 40, 300, 18);
    p.drawLine(300, 18, 470, 34);
    p.drawLine(360, 24, 400, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(blossom);
    for (const QPoint c : {QPoint(215, 35), QPoint(262, 24), QPoint(330, 20), QPoint(398, 8),
                           QPoint(430, 30), QPoint(462, 33)})
        p.drawEllipse(c, 6, 6);

    p.setBrush(red);                                             // banner; its top is the ledge
    p.drawRect(186, 55, 288, 62);
    p.setPen(QPen(kYellow, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(191, 60, 278, 52);

    QFont characters = namedFont(kLiSu, 38);
    characters.setStyleStrategy(QFont::NoAntialias);
    p.setFont(characters);
    p.drawText(QRect(40, 18, 110, 86), Qt::AlignCenter, QStringLiteral("福"));
    p.drawText(QRect(191, 60, 278, 52), Qt::AlignCenter, QStringLiteral("吉祥如意"));
    return picture;
}

// A flat caption button that keeps its state letter as its text and paints a sign for it.
class CaptionButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.text.clear();
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kInactiveCaptionText, 1.6));
        painter.setBrush(kInactiveCaptionText);
        paintSign(painter, QRectF(rect()).adjusted(7, 6, -7, -6));
    }

private:
    void paintSign(QPainter &p, const QRectF &r) const
    {
        const QPointF c = r.center();
        const QChar sign = text().isEmpty() ? QChar() : text().front();
        switch (sign.unicode()) {
        case u'r':                                               // close: a cross
            p.drawLine(r.topLeft(), r.bottomRight());
            p.drawLine(r.bottomLeft(), r.topRight());
            break;
        case u't':                                               // collapse: points up
            p.drawPolygon(QPolygonF{{r.left(), r.bottom()}, {r.right(), r.bottom()}, {c.x(), r.top()}});
            break;
        case u'u':                                               // expand: points down
            p.drawPolygon(QPolygonF{{r.left(), r.top()}, {r.right(), r.top()}, {c.x(), r.bottom()}});
            break;
        case u'o':                                               // settles on colours: a disc
            p.drawEllipse(c, 4, 4);
            break;
        case u'p':                                               // settles after the move: a ring
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, 4, 4);
            break;
        case u'x':                                               // settles on the ledge
            p.drawLine(QPointF(r.left(), r.bottom()), r.bottomRight());
            p.drawEllipse(QPointF(c.x(), r.bottom() - 3), 1.5, 1.5);
            break;
        case u'y':                                               // plain falling snow
            for (int i = 0; i < 3; ++i)
                p.drawEllipse(QPointF(r.left() + 1 + i * 3.5, r.top() + 1 + i * 3.5), 1.2, 1.2);
            break;
        default:
            break;
        }
    }
};

QFrame *makeStrip(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *strip = named(new QFrame(parent), name);
    strip->setGeometry(geometry);
    strip->setAutoFillBackground(true);
    strip->setBackgroundRole(QPalette::Highlight);
    return strip;
}

}   // namespace

TForm1::TForm1(QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("Form1"));
    HintWindowInstaller::install();   // every tooltip from now on is a balloon
    buildControls();

    Random.seed(clockSeed());
    SavedHeight = height();
    renewAllFlakes(height());
    BallDX = random(6) - 3;
    BallDY = random(6) - 3;
    PictureCopy = freshPicture();
}

void TForm1::buildControls()
{
    setFixedSize(kCardSize);
    QPalette card = palette();
    card.setColor(QPalette::Window, Qt::black);
    setPalette(card);
    setAutoFillBackground(true);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, kCardSize.width(), kCaptionHeight);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    Panel1->setBackgroundRole(QPalette::Highlight);
    Panel1->installEventFilter(this);

    Label1 = new QLabel(QStringLiteral("恭贺新禧"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(namedFont(kSongTi, 15));
    QPalette title = Label1->palette();
    title.setColor(QPalette::WindowText, kInactiveCaption);
    Label1->setPalette(title);
    Label1->move(35, 4);

    SpeedButton2 = makeCaptionButton("SpeedButton2", kModeCaptions[0], QStringLiteral("模式切换"), 1);
    SpeedButton3 = makeCaptionButton("SpeedButton3", kCaptionCollapse, QStringLiteral("最大/最小化"), 592);
    SpeedButton1 = makeCaptionButton("SpeedButton1", kCaptionClose, QStringLiteral("关闭"), 617);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TForm1::SpeedButton3Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &QDialog::close);

    const int below = kCardSize.height() - kCaptionHeight;
    Panel2 = makeStrip(this, "Panel2", QRect(0, kCaptionHeight, kStrip, below));
    Panel3 = makeStrip(this, "Panel3", QRect(kCardSize.width() - kStrip, kCaptionHeight, kStrip, below));
    Panel4 = makeStrip(this, "Panel4", QRect(0, kCardSize.height() - kStrip, kCardSize.width(), kStrip));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(kPictureSize);
    Image1->setPixmap(QPixmap::fromImage(drawPicture()));
    Image1->hide();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(60);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
}

QToolButton *TForm1::makeCaptionButton(const char *name, QChar caption, const QString &hint, int x)
{
    auto *button = named(new CaptionButton(Panel1), name);
    button->setText(caption);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setGeometry(x, 1, 23, kCaptionHeight - 2);
    return button;
}

int TForm1::random(int n)
{
    return n > 0 ? int(Random.bounded(n)) : 0;
}

TForm1::Flake TForm1::newFlake(int top)
{
    Flake flake;
    flake.x = random(width()) + 1;
    flake.y = top;
    flake.size = random(7) + 1;
    flake.drift = random(3) - 1;
    flake.fall = random(2) + 1;
    return flake;
}

void TForm1::renewAllFlakes(int span)
{
    for (Flake &flake : Flakes) {
        flake = newFlake(0);
        flake.y = random(span) - span;
    }
}

QImage TForm1::freshPicture() const
{
    QImage picture = Image1->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            if ((line[x] & RGB_MASK) == 0)
                line[x] = 0;   // black shows what lies beneath
    }
    return picture;
}

QColor TForm1::randomColor()
{
    const int r = random(255), g = random(255);
    return QColor(r, g, random(255));
}

void TForm1::Timer1Timer()
{
    ++FrameCount;
    BackBuffer = QImage(size(), QImage::Format_RGB32);
    BackBuffer.fill(Qt::black);
    QPainter painter(&BackBuffer);
    moveBall();
    drawBall(painter);
    painter.drawImage(pictureOrigin(), PictureCopy);
    snowfall(painter);
    drawGreeting(painter);
    painter.end();
    update();
}

// The ball bounces off the left edge, the caption bar and the right and bottom strips, with a
// new step away from the edge and a new colour at every bounce.
void TForm1::moveBall()
{
    const int diameter = 2 * BallRadius;
    BallX += BallDX;
    if (BallX < 0) {
        BallDX = random(6);
        BallDY = random(6) - 3;
        BallX += BallDX;
        BallInner = randomColor();
    }
    if (BallX + diameter >= Panel3->geometry().left()) {
        BallDX = -random(6);
        BallDY = random(6) - 3;
        BallX += BallDX;
        BallInner = randomColor();
    }
    BallY += BallDY;
    if (BallY < Panel1->height()) {
        BallDX = random(6) - 3;
        BallDY = random(6);
        BallY += BallDY;
        BallInner = randomColor();
    }
    if (BallY + diameter >= Panel4->geometry().top()) {
        BallDX = random(6) - 3;
        BallDY = -random(6);
        BallY += BallDY;
        BallInner = randomColor();
    }
}

// Rings from the rim inwards, each a step closer to the centre's colour: a lit sphere.
void TForm1::drawBall(QPainter &painter) const
{
    const int diameter = 2 * BallRadius;
    for (int j = 0; j <= BallRadius; ++j) {
        const auto blend = [&](int inner, int outer) { return (inner - outer) * j / BallRadius + outer; };
        const QColor ring(blend(BallInner.red(), BallOuter.red()), blend(BallInner.green(), BallOuter.green()),
                          blend(BallInner.blue(), BallOuter.blue()));
        fillDisc(painter, BallX + j, BallY + j, BallX + diameter - j, BallY + diameter - j, ring);
    }
}

QPoint TForm1::pictureOrigin() const
{
    return {width() / 2 - kPictureSize.width() / 2, height() / 2 - kPictureSize.height() / 2};
}

void TForm1::snowfall(QPainter &painter)
{
    for (Flake &flake : Flakes)
        snowflake(painter, flake);
}

void TForm1::snowflake(QPainter &painter, Flake &flake)
{
    bool onBall = false;
    bool hit = false;
    if (SnowMode == 1)
        hit = settlesBefore(flake, onBall);
    else if (SnowMode == 3)
        hit = onLedge(flake);
    fillDisc(painter, flake.x, flake.y, flake.x + flake.size, flake.y + flake.size, kWhite);

    flake.y += flake.fall;
    flake.x += flake.drift;
    if ((flake.y + FrameCount) % 50 == 0) {   // now and then a gust, and the flake gets heavier
        flake.drift = random(3) - 1;
        flake.fall = random(2) + 2;
    }
    if (SnowMode == 2)
        hit = settlesAfter(flake);

    if (hit) {
        if (!onBall)
            settle(flake);
        flake = newFlake(0);
    }
    if (flake.y > height())
        flake = newFlake(0);
}

// Mode 1: the flake settles where its centre is over colour (not white, black, yellow or off
// the card); over the ball it melts away instead.
bool TForm1::settlesBefore(const Flake &flake, bool &onBall) const
{
    const QPoint centre(flake.x + flake.size / 2, flake.y + flake.size / 2);
    const std::optional<QRgb> pixel = pixelAt(centre);
    if (!pixel || *pixel == kWhite.rgb() || *pixel == qRgb(0, 0, 0) || *pixel == kYellow.rgb())
        return false;
    onBall = inBall(centre);
    return true;
}

// Mode 2: the flake settles where its centre, after the move, is neither white nor black; off
// the card counts as settled, so flakes still above the window start again at its top.
bool TForm1::settlesAfter(const Flake &flake) const
{
    const QPoint centre(flake.x + flake.size / 2, flake.y + flake.size / 2);
    const std::optional<QRgb> pixel = pixelAt(centre);
    if (pixel && (*pixel == kWhite.rgb() || *pixel == qRgb(0, 0, 0)))
        return false;
    return !inBall(centre);
}

// Mode 3: the top of the banner in the picture.
bool TForm1::onLedge(const Flake &flake) const
{
    const QPoint picture = pictureOrigin();
    return picture.y() + 48 < flake.y && flake.y < picture.y() + 58 && picture.x() + 185 < flake.x
        && flake.x < width() / 2 + kPictureSize.width() / 2 - 20;
}

bool TForm1::inBall(QPoint p) const
{
    const int diameter = 2 * BallRadius;
    return BallX <= p.x() && p.x() <= BallX + diameter && BallY <= p.y() && p.y() <= BallY + diameter;
}

std::optional<QRgb> TForm1::pixelAt(QPoint p) const
{
    if (!BackBuffer.valid(p))
        return std::nullopt;
    return BackBuffer.pixel(p);
}

void TForm1::settle(const Flake &flake)
{
    const QPoint at = QPoint(flake.x, flake.y) - pictureOrigin();
    QPainter painter(&PictureCopy);
    fillDisc(painter, at.x(), at.y(), at.x() + flake.size, at.y() + flake.size, kWhite);
}

QString TForm1::currentGreeting() const
{
    static const QString greetings[4] = {QStringLiteral("新年快乐！"), QStringLiteral("阖家幸福！"),
                                         QStringLiteral("万事如意！"), QStringLiteral("Happy New Year！")};
    return greetings[GreetIndex];
}

// The greeting fades from red to black and back once every 256 frames, and changes while black.
void TForm1::drawGreeting(QPainter &painter)
{
    if (FrameCount != 255)
        GreetColor = QColor(std::abs(FrameCount - 127) * 2 % 256, 0, 0);
    if (FrameCount == 127)
        GreetIndex = (GreetIndex + 1) % 4;

    const QFont font = namedFont(kLiSu, qRound(kGreetingPoints * 96.0 / 72));
    const int k = GreetIndex == 3 ? 5 : 2;   // about centred: half of each text, in font sizes
    const QPoint at(width() / 2 - kGreetingPoints * k, height() / 2 + kPictureSize.height() / 2 + 10);
    painter.setFont(font);
    painter.setPen(GreetColor);
    painter.drawText(at + QPoint(0, QFontMetrics(font).ascent()), currentGreeting());
}

void TForm1::SpeedButton2Click()
{
    PictureCopy = freshPicture();
    SnowMode = SnowMode % 4 + 1;
    SpeedButton2->setText(kModeCaptions[SnowMode - 1]);
}

void TForm1::SpeedButton3Click()
{
    if (SpeedButton3->text() == kCaptionCollapse) {
        Panel4->hide();
        setFixedHeight(Panel1->height());
        SpeedButton3->setText(kCaptionExpand);
        return;
    }
    Random.seed(clockSeed());
    renewAllFlakes(SavedHeight);
    FrameCount = 0;
    PictureCopy = freshPicture();
    Panel4->show();
    setFixedHeight(SavedHeight);
    SpeedButton3->setText(kCaptionCollapse);
}

// The animation runs only while the card is the active window.
void TForm1::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange)
        isActiveWindow() ? Timer1->start() : Timer1->stop();
    QDialog::changeEvent(event);
}

void TForm1::hideEvent(QHideEvent *event)
{
    Timer1->stop();
    QDialog::hideEvent(event);
}

void TForm1::paintEvent(QPaintEvent *)
{
    if (!BackBuffer.isNull())
        QPainter(this).drawImage(0, 0, BackBuffer);
}

// Dragging the caption bar moves the window: by the window system where it can, else by hand.
bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != Panel1)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        repaint();
        if (mouse->button() == Qt::LeftButton && !(windowHandle() && windowHandle()->startSystemMove()))
            m_dragOffset = mouse->globalPosition().toPoint() - pos();
        return true;
    }
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->buttons() & Qt::LeftButton && m_dragOffset)
            move(mouse->globalPosition().toPoint() - *m_dragOffset);
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragOffset.reset();
        return true;
    default:
        return QDialog::eventFilter(watched, event);
    }
}
