// Draws the product mark, assets/app_mark.png: a dark rounded tile with a light umbrella canopy
// sheltering a keyhole. Usage: ombrel-make-mark <out.png> [size]

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s out.png [size]\n", argv[0]);
        return 2;
    }
    const int size = argc > 2 ? std::atoi(argv[2]) : 512;
    const qreal s = size / 512.0;

    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(s, s);

    // Tile: a near-black rounded square with a soft top light, and a fine inner edge so it stays
    // distinct on a dark background.
    const QRectF tile(16, 16, 480, 480);
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, QColor(0x2F, 0x2F, 0x34));
    fill.setColorAt(1, QColor(0x12, 0x12, 0x15));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(tile, 112, 112);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 34), 3));
    p.drawRoundedRect(tile.adjusted(1.5, 1.5, -1.5, -1.5), 110, 110);

    // Canopy: a half dome whose lower edge is three shallow scallops.
    const QPointF centre(256, 262);
    const qreal r = 150;
    QPainterPath canopy;
    canopy.moveTo(centre.x() - r, centre.y());
    canopy.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 180, -180);
    const qreal w = 2 * r / 3;
    for (int i = 0; i < 3; ++i) {
        const qreal x1 = centre.x() + r - i * w;
        const qreal x0 = x1 - w;
        canopy.quadTo(QPointF((x0 + x1) / 2, centre.y() - 30), QPointF(x0, centre.y()));
    }
    canopy.closeSubpath();
    QLinearGradient light(QPointF(0, centre.y() - r), QPointF(0, centre.y()));
    light.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    light.setColorAt(1, QColor(0xE4, 0xE4, 0xE7));
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawPath(canopy);

    // Ribs: two fine curves from the crown to the points between the scallops, cut out of the canopy.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setPen(QPen(QColor(0x1E, 0x1E, 0x22), 6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QPointF crown(centre.x(), centre.y() - r + 2);
    for (int side : {-1, 1}) {
        QPainterPath rib;
        rib.moveTo(crown);
        rib.quadTo(QPointF(centre.x() + side * w * 0.42, centre.y() - r * 0.62),
                   QPointF(centre.x() + side * w / 2, centre.y() - 16));
        p.drawPath(rib);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // Tip on top of the crown.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF4, 0xF4, 0xF5));
    p.drawRoundedRect(QRectF(centre.x() - 7, centre.y() - r - 26, 14, 34), 7, 7);

    // Keyhole under the canopy, where the handle would be.
    QPainterPath keyhole;
    keyhole.addEllipse(QPointF(centre.x(), centre.y() + 66), 30, 30);
    QPainterPath stem;
    stem.moveTo(centre.x() - 14, centre.y() + 80);
    stem.lineTo(centre.x() + 14, centre.y() + 80);
    stem.lineTo(centre.x() + 22, centre.y() + 158);
    stem.quadTo(centre.x(), centre.y() + 166, centre.x() - 22, centre.y() + 158);
    stem.closeSubpath();
    keyhole = keyhole.united(stem);
    p.setBrush(QColor(0xF4, 0xF4, 0xF5));
    p.drawPath(keyhole);
    p.end();

    if (!image.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
