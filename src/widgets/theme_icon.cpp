// The theme button's icon: half-filled circle, sun or moon, drawn in the palette's text colour.
#include "widgets/theme_icon.h"

#include "theme/theme.h"

#include <QColor>
#include <QPainter>
#include <QPen>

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

}  // namespace kestrune::theme
