// The appearance on real widgets: style-sheet rules reaching the window's dynamic properties,
// dialog scroll areas and rich labels, and the theme button's icon.
#include "theme/theme.h"
#include "widgets/theme_icon.h"
#include "widgets/theme_widgets.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

using namespace kestrune;
using namespace kestrune::theme;

namespace {

// The colour painted at the centre of a widget as it shows on screen.
QColor centre_colour(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

QColor palette_colour(const QString& preference, const QString& name) {
    return QColor(palette_for(preference).value(name));
}

}  // namespace

class TestThemeWidgets : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { set_system_dark_probe({}); }
    void rules_follow_dynamic_properties_data();
    void rules_follow_dynamic_properties();
    void dialog_surfaces_use_the_window_colour();
    void icon_shapes_and_ink();
};

void TestThemeWidgets::rules_follow_dynamic_properties_data() {
    QTest::addColumn<QString>("object_name");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("colour");

    QTest::newRow("resting drop zone") << "source_frame"
                                       << ""
                                       << ""
                                       << "drop_bg";
    QTest::newRow("hovered drop zone") << "target_frame"
                                       << "dropState"
                                       << "hover"
                                       << "drop_hover_bg";
    QTest::newRow("optional workbook zone") << "target_frame"
                                            << "dropState"
                                            << "optional"
                                            << "drop_optional_bg";
    QTest::newRow("waiting card beats the plain card rule") << ""
                                                            << "emphasis"
                                                            << "waiting"
                                                            << "waiting_bg";
    QTest::newRow("ready status") << "statusBar"
                                  << "state"
                                  << "ready"
                                  << "status_ready_bg";
    QTest::newRow("selected mode card") << ""
                                        << "selected"
                                        << "true"
                                        << "mode_selected_bg";
}

void TestThemeWidgets::rules_follow_dynamic_properties() {
    QFETCH(QString, object_name);
    QFETCH(QString, property);
    QFETCH(QString, value);
    QFETCH(QString, colour);
    for (const QString preference : {"light", "dark"}) {
        QWidget window;
        window.setStyleSheet(build_app_stylesheet(preference));
        auto* frame = new QFrame(&window);
        frame->setObjectName(object_name);
        // The card rows of the table are cards; the mode card row a mode card.
        if (property == u"emphasis") {
            frame->setProperty("workflowCard", "true");
        } else if (property == u"selected") {
            frame->setProperty("modeCard", "true");
        }
        if (!property.isEmpty()) {
            frame->setProperty(property.toLatin1().constData(), value);
        }
        frame->setGeometry(0, 0, 80, 60);
        window.resize(80, 60);
        window.show();
        frame->style()->unpolish(frame);
        frame->style()->polish(frame);
        QCOMPARE(centre_colour(frame), palette_colour(preference, colour));
    }
}

void TestThemeWidgets::dialog_surfaces_use_the_window_colour() {
    QScrollArea scroll;
    auto* content = new QWidget;
    content->setMinimumSize(100, 100);
    scroll.setWidget(content);
    scroll.resize(120, 120);
    configure_dialog_scroll_area(&scroll, "dark");
    scroll.show();
    QCOMPARE(scroll.objectName(), QString("dialogScroll"));
    QCOMPARE(centre_colour(scroll.viewport()), palette_colour("dark", "window_bg"));
    QCOMPARE(centre_colour(content), palette_colour("dark", "window_bg"));

    QLabel label("<p>Some <b>rich</b> text</p>");
    label.resize(200, 80);
    style_dialog_rich_label(&label, "light");
    label.show();
    QCOMPARE(label.grab().toImage().pixelColor(2, 2), palette_colour("light", "window_bg"));
}

void TestThemeWidgets::icon_shapes_and_ink() {
    const QImage system = theme_icon_pixmap("system", "light").toImage();
    const QImage light = theme_icon_pixmap("light").toImage();
    const QImage moon = theme_icon_pixmap("dark", "dark").toImage();
    QCOMPARE(system.size(), QSize(THEME_ICON_SIZE, THEME_ICON_SIZE));

    // Follow the system: left half filled, right half hollow inside the ring.
    QCOMPARE(system.pixelColor(11, 16).rgb(), palette_colour("light", "text").rgb());
    QCOMPARE(system.pixelColor(21, 16).alpha(), 0);
    // Sun: an empty centre inside its ring, and a ray at the top.
    QCOMPARE(light.pixelColor(16, 16).alpha(), 0);
    QVERIFY(light.pixelColor(16, 5).alpha() > 0);
    // Moon: the right part is cut away, the crescent on its left stays inked.
    QCOMPARE(moon.pixelColor(22, 15).alpha(), 0);
    QCOMPARE(moon.pixelColor(15, 15).rgb(), palette_colour("dark", "text").rgb());
    // The ink comes from the palette of the second preference when one is given.
    const QImage inked = theme_icon_pixmap("system", "dark").toImage();
    QCOMPARE(inked.pixelColor(11, 16).rgb(), palette_colour("dark", "text").rgb());
    QVERIFY(!theme_icon("dark").isNull());
}

QTEST_MAIN(TestThemeWidgets)
#include "test_theme_widgets.moc"
