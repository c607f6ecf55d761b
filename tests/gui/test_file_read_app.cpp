// The main window frame: title, minimum size and placement on the primary screen.
#include "window/file_read_app.h"

#include <QRect>
#include <QStandardPaths>
#include <QTest>

using namespace kestrune;

class TestFileReadApp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void centred_geometry_data();
    void centred_geometry();
    void window_frame();
};

void TestFileReadApp::centred_geometry_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("full HD") << QRect(0, 0, 1920, 1080) << QRect(580, 200, 760, 680);
    QTest::newRow("720p") << QRect(0, 0, 1280, 720) << QRect(260, 60, 760, 600);
    QTest::newRow("offset second screen with a task bar")
        << QRect(1920, 40, 1024, 728) << QRect(1920 + 132, 40 + 60, 760, 608);
    QTest::newRow("small screen keeps the floor")
        << QRect(0, 0, 700, 640) << QRect(20, 20, 660, 600);
    // 1280 × 900 at 200 % with a task bar: the window fits the screen instead of its floor.
    QTest::newRow("screen smaller than the floor")
        << QRect(0, 0, 640, 426) << QRect(0, 0, 640, 426);
    QTest::newRow("offset screen smaller than the floor")
        << QRect(-640, 24, 640, 426) << QRect(-640, 24, 640, 426);
}

void TestFileReadApp::centred_geometry() {
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(centered_window_geometry(available), expected);
}

void TestFileReadApp::window_frame() {
    FileReadApp window;
    QCOMPARE(window.minimumSize(), QSize(720, 600));
    QVERIFY(!window.windowTitle().isEmpty());
    QVERIFY(window.width() >= 720);
    // The version query ran against the bundled ExifTool before the window was built.
    QVERIFY(!window.exiftool_version.isEmpty());
    QVERIFY(window.exiftool_version != "Unknown");
}

QTEST_MAIN(TestFileReadApp)
#include "test_file_read_app.moc"
