// Draws the wizard's artwork (header picture, page pictures, button glyphs) as PNG files.
// Not part of the build: run resources/artwork/draw-artwork.sh after changing a picture and commit the
// PNGs it writes next to this file.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

namespace {

// The fill is needed because QImage leaves new pixels uninitialised. Whatever a picture doesn't
// paint keeps alpha 0.
QImage NewImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The handheld throttle: a rounded body, a display with two lines of text, the speed knob and keys.
void DrawHandheld(QPainter& p, const QRectF& r) {
    // The save and restore pair gives the caller its own pen, brush and render hints back. A
    // caller that goes on painting must therefore switch antialiasing on itself.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(r.topLeft(), r.topRight());
    body.setColorAt(0, QColor(70, 78, 92));
    body.setColorAt(1, QColor(40, 46, 56));
    p.setPen(QPen(QColor(25, 28, 34), 1.2));
    p.setBrush(body);
    p.drawRoundedRect(r, r.width() * 0.22, r.width() * 0.22);
    // All measures are fractions of r, so one routine serves the 11 x 19 header picture and the 44
    // x 78 page pictures. For the rectangle (38, 6, 44, 78) the display starts at about (44.2,
    // 12.2) and is 31.7 wide and 20.3 high.
    const QRectF display(r.left() + r.width() * 0.14, r.top() + r.height() * 0.08, r.width() * 0.72,
                         r.height() * 0.26);
    p.setPen(QPen(QColor(20, 30, 20), 0.8));
    p.setBrush(QColor(170, 214, 150));
    p.drawRoundedRect(display, 2, 2);
    // The floor of 1 keeps the text lines visible in the header picture, where 19 * 0.025 would
    // give a pen of only 0.475. At a height of 78 the pen is 1.95.
    p.setPen(QPen(QColor(40, 70, 40), std::max(1.0, r.height() * 0.025)));
    for (int line = 0; line < 2; ++line) {
        const double y = display.top() + display.height() * (0.35 + 0.32 * line);
        p.drawLine(QPointF(display.left() + display.width() * 0.12, y),
                   QPointF(display.left() + display.width() * (line == 0 ? 0.82 : 0.58), y));
    }
    const QPointF knob(r.center().x(), r.top() + r.height() * 0.56);
    const double radius = r.width() * 0.26;
    // The gradient's centre lies up and left of the knob's, which reads as light from that side.
    // The lower right rim is about 1.42 radii from it, beyond the gradient's 1.3, and takes the
    // end colour.
    QRadialGradient knobFill(knob - QPointF(radius * 0.3, radius * 0.3), radius * 1.3);
    knobFill.setColorAt(0, QColor(235, 235, 235));
    knobFill.setColorAt(1, QColor(140, 140, 150));
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(knobFill);
    p.drawEllipse(knob, radius, radius);
    p.setPen(QPen(QColor(60, 60, 60), std::max(1.0, radius * 0.15)));
    // y grows downwards, so the negative offset points the mark up and right. It ends at about
    // 0.78 of the radius, inside the rim.
    p.drawLine(knob, knob + QPointF(radius * 0.55, -radius * 0.55));
    p.setPen(Qt::NoPen);
    for (int key = 0; key < 3; ++key) {
        p.setBrush(key == 1 ? QColor(220, 70, 60) : QColor(200, 200, 210));
        const double x = r.left() + r.width() * (0.2 + 0.3 * key);
        p.drawEllipse(QPointF(x, r.top() + r.height() * 0.86), r.width() * 0.08, r.width() * 0.08);
    }
    p.restore();
}

// The command station: a flat box with a status light and a USB socket.
void DrawStation(QPainter& p, const QRectF& r) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, QColor(50, 90, 150));
    fill.setColorAt(1, QColor(25, 50, 95));
    p.setPen(QPen(QColor(15, 30, 60), 1.2));
    p.setBrush(fill);
    p.drawRoundedRect(r, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 230, 90));
    // The light, the socket and the text margins are fixed pixel distances from the edges, unlike
    // the handheld's fractions. They suit the 60 x 20 box that main passes; another size needs new
    // numbers.
    p.drawEllipse(QPointF(r.left() + 8, r.top() + 7), 2.6, 2.6);
    p.setBrush(QColor(230, 230, 230));
    p.drawRect(QRectF(r.right() - 12, r.center().y() - 2, 8, 5));
    p.setPen(QPen(QColor(210, 220, 240), 1));
    QFont font = p.font();
    font.setPixelSize(7);
    font.setBold(true);
    p.setFont(font);
    // The right margin of 13 keeps the text off the socket, which starts 12 pixels from the right
    // edge. In the 60 x 20 box this leaves 43 x 11 pixels. The typeface is the painter's default,
    // so the result can differ between machines.
    p.drawText(r.adjusted(4, 8, -13, -1), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VOSTRUM"));
    p.restore();
}

// Radio waves: arcs opening to the right of a point.
void DrawWaves(QPainter& p, const QPointF& at, double size, const QColor& colour, double angle = 0) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    for (int k = 1; k <= 3; ++k) {
        const double radius = size * k / 3.0;
        // drawArc counts in sixteenths of a degree, counterclockwise from three o'clock. Starting
        // 40 degrees before angle and spanning 80 centres the arc on it: angle 30 runs from -10 to
        // 70 degrees. A size of 16 gives radii of about 5.3, 10.7 and 16.
        p.drawArc(QRectF(at.x() - radius, at.y() - radius, radius * 2, radius * 2),
                  static_cast<int>((angle - 40) * 16), 80 * 16);
    }
    p.restore();
}

// A disc with a white tick (check true) or cross. The marks scale with the radius and stay inside
// the disc: the tick's far end is about 0.67 radii from the centre, plus 0.14 for half the pen.
void DrawBadge(QPainter& p, const QPointF& centre, double radius, const QColor& colour, bool check) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour.darker(140), 1.2));
    p.setBrush(colour);
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(Qt::white, radius * 0.28, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (check) {
        QPainterPath path;
        path.moveTo(centre + QPointF(-radius * 0.5, 0));
        path.lineTo(centre + QPointF(-radius * 0.12, radius * 0.4));
        path.lineTo(centre + QPointF(radius * 0.52, -radius * 0.42));
        p.drawPath(path);
    } else {
        const double d = radius * 0.42;
        p.drawLine(centre + QPointF(-d, -d), centre + QPointF(d, d));
        p.drawLine(centre + QPointF(-d, d), centre + QPointF(d, -d));
    }
    p.restore();
}

// The head reaches past the point to, by 0.6 * 2.2 * width, so callers must leave room there. With
// width 6 and to at x = 46 the tip lands at about 53.9, short of the handheld at 62. If both
// points are equal, atan2 yields 0 and the head points right.
void DrawArrow(QPainter& p, const QPointF& from, const QPointF& to, const QColor& colour, double width) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(from, to);
    const double angle = std::atan2(to.y() - from.y(), to.x() - from.x());
    const double head = width * 2.2;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPolygonF tip;
    // The two rear corners lie 2.4 radians (about 137 degrees) either side of the direction,
    // behind to, so the head covers the shaft's round end.
    tip << to + QPointF(std::cos(angle) * head * 0.6, std::sin(angle) * head * 0.6)
        << to + QPointF(std::cos(angle + 2.4) * head, std::sin(angle + 2.4) * head)
        << to + QPointF(std::cos(angle - 2.4) * head, std::sin(angle - 2.4) * head);
    p.drawPolygon(tip);
    p.restore();
}

// The directory must exist, since saving does not create it. A failure is reported and returned,
// and main still draws the remaining pictures.
bool Save(const QImage& image, const QString& directory, const char* name) {
    const QString path = directory + QLatin1Char('/') + QLatin1String(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Drawing text with QPainter, as DrawStation does, needs a QGuiApplication to exist first.
    QGuiApplication app(argc, argv);
    const QString directory = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    // Collects the results of all Save calls; one failure makes the exit code 1. The file names
    // are also listed in win32-artwork.cpp, so a renamed picture must change there too.
    bool ok = true;

    // Header picture (22 x 22): a small handheld on the grey bar.
    {
        QImage image = NewImage(22, 22);
        QPainter p(&image);
        DrawHandheld(p, QRectF(5.5, 1.5, 11, 19));
        // Ends painting before the image is written; otherwise the painter would stay active on it
        // until the block closes.
        p.end();
        ok &= Save(image, directory, "header.png");
    }
    // Page pictures (120 x 90).
    {
        QImage image = NewImage(120, 90);
        QPainter p(&image);
        DrawHandheld(p, QRectF(38, 6, 44, 78));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 200, 40));
        QPolygonF star;
        // Ten corners, 36 degrees apart, alternate between radius 12 and 5. The first is at -90
        // degrees, straight up at (96, 8); the star's circle starts at x = 84, clear of the
        // handheld's edge at 82.
        for (int k = 0; k < 10; ++k) {
            const double radius = k % 2 == 0 ? 12 : 5;
            const double angle = -M_PI / 2 + k * M_PI / 5;
            star << QPointF(96 + radius * std::cos(angle), 20 + radius * std::sin(angle));
        }
        p.drawPolygon(star);
        p.end();
        ok &= Save(image, directory, "introduction.png");
    }
    {
        QImage image = NewImage(120, 90);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // PC monitor, USB cable, station, radio to the handheld.
        p.setPen(QPen(QColor(40, 40, 40), 1.2));
        p.setBrush(QColor(200, 205, 215));
        p.drawRoundedRect(QRectF(4, 8, 38, 28), 2, 2);
        p.setBrush(QColor(60, 110, 170));
        p.drawRect(QRectF(8, 12, 30, 19));
        p.setBrush(QColor(160, 165, 175));
        p.drawRect(QRectF(18, 36, 10, 5));
        p.drawRect(QRectF(12, 41, 22, 3));
        QPainterPath cable;
        cable.moveTo(23, 44);
        cable.cubicTo(23, 62, 10, 62, 14, 70);
        p.setPen(QPen(QColor(30, 30, 30), 2));
        // drawPath also fills, so without this the curve would be filled with the grey of the
        // monitor's foot.
        p.setBrush(Qt::NoBrush);
        p.drawPath(cable);
        // Drawn after the cable, whose end at (14, 70) lies inside this box and is covered by it.
        DrawStation(p, QRectF(2, 66, 60, 20));
        DrawWaves(p, QPointF(63, 70), 16, QColor(30, 130, 200), 30);
        DrawHandheld(p, QRectF(82, 10, 34, 62));
        p.end();
        ok &= Save(image, directory, "connection.png");
    }
    {
        QImage image = NewImage(120, 90);
        QPainter p(&image);
        DrawHandheld(p, QRectF(62, 6, 44, 78));
        DrawArrow(p, QPointF(14, 45), QPointF(46, 45), QColor(30, 130, 200), 6);
        p.setPen(Qt::NoPen);
        for (int k = 0; k < 4; ++k) {
            // Alpha rises through 60, 105, 150 and 195, so the squares grow stronger towards the
            // handheld.
            p.setBrush(QColor(30, 130, 200, 60 + 45 * k));
            p.drawRect(QRectF(6 + k * 9, 62, 7, 7));
        }
        p.end();
        ok &= Save(image, directory, "update.png");
    }
    {
        QImage image = NewImage(120, 90);
        QPainter p(&image);
        DrawHandheld(p, QRectF(30, 6, 44, 78));
        DrawBadge(p, QPointF(90, 60), 18, QColor(40, 170, 60), true);
        p.end();
        ok &= Save(image, directory, "success.png");
    }
    {
        QImage image = NewImage(120, 90);
        QPainter p(&image);
        DrawHandheld(p, QRectF(30, 6, 44, 78));
        DrawBadge(p, QPointF(90, 60), 18, QColor(210, 40, 40), false);
        p.end();
        ok &= Save(image, directory, "fail.png");
    }
    // Button glyphs (16 x 16).
    {
        QImage image = NewImage(16, 16);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(200, 30, 30), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(4, 12), QPointF(12, 4));
        p.end();
        ok &= Save(image, directory, "cancel.png");
    }
    {
        QImage image = NewImage(16, 16);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(30, 110, 190), 2.2, Qt::SolidLine, Qt::RoundCap));
        // The arc runs counterclockwise from 60 to 340 degrees, leaving an 80 degree gap at the
        // right. The triangle below sits on the 60 degree end and points right, so the arrow turns
        // clockwise.
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 60 * 16, 280 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 110, 190));
        QPolygonF tip;
        tip << QPointF(8.5, 0.5) << QPointF(13.5, 3.2) << QPointF(8.5, 6.5);
        p.drawPolygon(tip);
        p.end();
        ok &= Save(image, directory, "restart.png");
    }
    {
        QImage image = NewImage(16, 16);
        QPainter p(&image);
        DrawArrow(p, QPointF(2.5, 8), QPointF(10.5, 8), QColor(30, 150, 50), 2.6);
        p.end();
        ok &= Save(image, directory, "next.png");
    }
    {
        QImage image = NewImage(16, 16);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // A door left open.
        p.setPen(QPen(QColor(90, 60, 30), 1.2));
        p.setBrush(QColor(230, 230, 230));
        p.drawRect(QRectF(3.5, 1.5, 9, 13));
        p.setBrush(QColor(170, 110, 50));
        QPolygonF door;
        // The door shares the frame's left edge, and its outer edge is shifted down to suggest
        // depth. It stops at x = 9.5, leaving a light strip of the opening up to 12.5.
        door << QPointF(3.5, 1.5) << QPointF(9.5, 3.5) << QPointF(9.5, 15.5) << QPointF(3.5, 14.5);
        p.drawPolygon(door);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 210, 60));
        p.drawEllipse(QPointF(8, 9), 1, 1);
        p.end();
        ok &= Save(image, directory, "close.png");
    }
    return ok ? 0 : 1;
}
