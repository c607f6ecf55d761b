// Draws the Kestrune logo and writes it as .png, .ico and .icns into the given folder, and
// optionally as the PNG sizes of a desktop icon theme.
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// A lens ring on a teal tile with three sheet rows through it: photos into a list. Shapes
// only, thick enough to read at 16 pixels.
QImage draw_logo(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;

    QLinearGradient tile(0, 0, 0, s);
    tile.setColorAt(0, QColor(0x23, 0x7A, 0x80));
    tile.setColorAt(1, QColor(0x14, 0x4E, 0x5A));
    QPainterPath tile_path;
    tile_path.addRoundedRect(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94), s * 0.2, s * 0.2);
    painter.fillPath(tile_path, tile);

    const QRectF lens(s * 0.2, s * 0.2, s * 0.6, s * 0.6);
    painter.setPen(QPen(Qt::white, s * 0.09));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(lens);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xF2, 0x9E, 0x38));
    const qreal bar_height = s * 0.08;
    for (int row = 0; row < 3; ++row) {
        const qreal top = s * 0.35 + row * s * 0.12;
        painter.drawRoundedRect(QRectF(s * 0.34, top, s * 0.32, bar_height), bar_height / 2,
                                bar_height / 2);
    }
    return image;
}

bool write(const QImage& image, const QString& path, const char* format) {
    QImageWriter writer(path, format);
    if (!writer.write(image)) {
        std::fprintf(stderr, "make_logo: %s: %s\n", qPrintable(path),
                     qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: make_logo OUTPUT_FOLDER [ICON_THEME_FOLDER ICON_NAME]\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QImage large = draw_logo(256);
    bool ok = write(large, folder.filePath("Kestrune_logo.png"), "png");
    ok = write(large, folder.filePath("Kestrune_logo.ico"), "ico") && ok;
    // Not every Qt build can write .icns; the .png and .ico serve where it is missing.
    if (QImageWriter::supportedImageFormats().contains("icns")) {
        ok = write(large, folder.filePath("Kestrune_logo.icns"), "icns") && ok;
    }
    if (argc == 4) {
        // Each size is drawn anew rather than scaled, so the small icons stay sharp.
        const QDir theme(QString::fromLocal8Bit(argv[2]));
        const QString file_name = QString::fromLocal8Bit(argv[3]) + QStringLiteral(".png");
        for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
            const QString apps = QStringLiteral("%1x%1/apps").arg(size);
            ok = theme.mkpath(apps) && ok;
            ok = write(draw_logo(size), theme.filePath(apps + u'/' + file_name), "png") && ok;
        }
    }
    return ok ? 0 : 1;
}
