// The theme button's icon (half-filled circle, sun or moon) and the arrow of the drop-down
// lists, drawn in the palette's text colour.
#include "widgets/theme_icon.h"

#include "theme/theme.h"

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QTemporaryDir>

namespace kestrune::theme {

QPixmap theme_icon_pixmap(const QString& preference, const QString& preference_for_colors) {
    const QString shape = normalize_preference(preference);
    const QString& colors = preference_for_colors.isEmpty() ? preference : preference_for_colors;
    const QColor ink(palette_for(colors).value(QStringLiteral("text")));

    QPixmap pixmap(THEME_ICON_SIZE, THEME_ICON_SIZE);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ink, 2.2));
    painter.setBrush(Qt::NoBrush);

    if (shape == u"dark") {
        // A moon: a disc with a second disc cut out of its right side.
        painter.drawEllipse(QRectF(9, 7, 16, 16));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(QRectF(14, 7, 16, 16));
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.drawEllipse(QRectF(16, 7, 16, 16));
    } else if (shape == u"light") {
        painter.drawEllipse(QRectF(11, 11, 10, 10));
        const QLineF rays[] = {
            {16, 4, 16, 7}, {16, 25, 16, 28}, {4, 16, 7, 16}, {25, 16, 28, 16},
            {7, 7, 9, 9},   {23, 23, 25, 25}, {23, 7, 25, 9}, {7, 23, 9, 25},
        };
        for (const QLineF& ray : rays) {
            painter.drawLine(ray);
        }
    } else {
        // Follow the system: a circle with its left half filled.
        const QRectF box(7, 7, 18, 18);
        painter.drawEllipse(box);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawPie(box, 1440, 2880);
    }
    painter.end();
    return pixmap;
}

QIcon theme_icon(const QString& preference, const QString& preference_for_colors) {
    return QIcon(theme_icon_pixmap(preference, preference_for_colors));
}

QString combo_arrow_rule(const QString& preference) {
    static const QTemporaryDir folder;
    const QString color = palette_for(preference).value(QStringLiteral("text"));
    const QString path = folder.filePath(QStringLiteral("combo-arrow-%1.png").arg(color.mid(1)));
    if (!QFileInfo::exists(path)) {
        // Drawn at twice its size, so it stays sharp on screens that scale by two.
        QImage image(20, 12, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(color), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(3, 3), QPointF(10, 9), QPointF(17, 3)}));
        painter.end();
        if (!folder.isValid() || !image.save(path)) {
            return {};
        }
    }
    return QStringLiteral("QComboBox::down-arrow { image: url(%1); width: 10px; height: 6px; }\n")
        .arg(path);
}

}  // namespace kestrune::theme
