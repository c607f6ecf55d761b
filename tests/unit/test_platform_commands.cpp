// The Windows, macOS and other-system variants of child-process settings, showing a file and
// taking a path apart, each checked here whatever the machine.
#include "base/platform_commands.h"

#include <QTest>

using namespace kestrune;

// Asks for each platform's behaviour by passing Platform as a plain value, so one build on one
// machine covers Windows, macOS and the rest. The tests compare returned data: process settings, a
// program with its argument list, or a lock-file path. Two of them are table-driven: Qt Test runs
// the slot ending in _data first, then calls the test once per row. Platform is a column type in
// those tables, which is why it needs the metatype declaration here.
Q_DECLARE_METATYPE(kestrune::Platform)

class TestPlatformCommands : public QObject {
    Q_OBJECT

private slots:
    void child_processes_are_hidden_only_on_windows();
    void reveal_uses_each_platforms_file_manager_data();
    void reveal_uses_each_platforms_file_manager();
    void lock_file_sits_beside_the_workbook_data();
    void lock_file_sits_beside_the_workbook();
};

void TestPlatformCommands::child_processes_are_hidden_only_on_windows() {
    const HiddenProcessSettings windows = hidden_process_settings(Platform::windows);
    // The values of Windows' process API: CREATE_NO_WINDOW, STARTF_USESHOWWINDOW, SW_HIDE.
    QCOMPARE(windows.creation_flags, 0x08000000UL);
    // Both fields are needed: Windows ignores the show-window value unless this bit is set in the
    // startup flags, and a value of 0 alone would look like nothing was asked for.
    QCOMPARE(windows.startup_flags, 0x1UL);
    QCOMPARE(windows.show_window, 0);
    QVERIFY(hidden_process_settings(Platform::macos).empty());
    QVERIFY(hidden_process_settings(Platform::other).empty());
}

void TestPlatformCommands::reveal_uses_each_platforms_file_manager_data() {
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    // The switch and the path are two separate arguments, and the blank in "My Lists" stays
    // unquoted because the list already keeps arguments apart. Each forward slash becomes a
    // backslash.
    QTest::newRow("windows drive path in Windows spelling")
        << Platform::windows << "C:/Users/Ann/My Lists/photos.xlsx"
        << "explorer" << QStringList{"/select,", "C:\\Users\\Ann\\My Lists\\photos.xlsx"};
    // A network path is recognised by its doubled separator, so "//archive" must become
    // "\\archive" with both kept; collapsing them would turn the server into a folder.
    QTest::newRow("windows network share keeps its two leading separators")
        << Platform::windows << "//archive/photos/2024.xlsx"
        << "explorer" << QStringList{"/select,", "\\\\archive\\photos\\2024.xlsx"};
    // With -R, open shows the file in Finder; without it the workbook itself would be opened.
    QTest::newRow("macos finder selects the file")
        << Platform::macos << "/Users/ann/photos.xlsx"
        << "open" << QStringList{"-R", "/Users/ann/photos.xlsx"};
    // The path travels as a URL, so the blank becomes %20 and "#" becomes %23. A bare "#" would
    // start a fragment and cut the name off after "my list". The last argument is the empty
    // startup id that ShowItems expects after its array.
    QTest::newRow("other systems ask the file manager for the file's URL")
        << Platform::other << "/home/ann/my list#1.xlsx"
        << "dbus-send"
        << QStringList{"--session",
                       "--print-reply",
                       "--dest=org.freedesktop.FileManager1",
                       "--type=method_call",
                       "/org/freedesktop/FileManager1",
                       "org.freedesktop.FileManager1.ShowItems",
                       "array:string:file:///home/ann/my%20list%231.xlsx",
                       "string:"};
}

void TestPlatformCommands::reveal_uses_each_platforms_file_manager() {
    QFETCH(Platform, platform);
    QFETCH(QString, path);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    const ProgramCall call = reveal_command(platform, path);
    QCOMPARE(call.program, program);
    QCOMPARE(call.arguments, arguments);
    // The flags are compared as a whole, 0x08000200, so losing either bit or gaining another one
    // fails.
    if (platform == Platform::windows) {
        // Hidden like every child process, and in a process group of its own.
        QCOMPARE(call.settings.creation_flags, 0x08000000UL | 0x00000200UL);
        QCOMPARE(call.settings.startup_flags, 0x1UL);
        QCOMPARE(call.settings.show_window, 0);
    } else {
        QVERIFY(call.settings.empty());
    }
}

void TestPlatformCommands::lock_file_sits_beside_the_workbook_data() {
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("lock");

    QTest::newRow("windows backslashes") << Platform::windows << "C:\\Lists\\photos.xlsx"
                                         << "C:\\Lists\\~$photos.xlsx";
    // The last separator of either kind ends the folder part, here the slash before "photos.xlsx".
    // Everything before it keeps its mixed spelling.
    QTest::newRow("windows mixed separators") << Platform::windows << "C:/Lists\\2024/photos.xlsx"
                                              << "C:/Lists\\2024/~$photos.xlsx";
    QTest::newRow("windows network share") << Platform::windows << "\\\\archive\\share\\photos.xlsx"
                                           << "\\\\archive\\share\\~$photos.xlsx";
    // The colon ends the folder part here, since "C:photos.xlsx" means a file in the current
    // folder of drive C. The marker has to follow the drive, not precede it.
    QTest::newRow("windows drive-relative name") << Platform::windows << "C:photos.xlsx"
                                                 << "C:~$photos.xlsx";
    QTest::newRow("windows bare name") << Platform::windows << "photos.xlsx"
                                       << "~$photos.xlsx";
    QTest::newRow("a backslash is part of a unix file name")
        << Platform::other << "/home/ann/a\\b.xlsx"
        << "/home/ann/~$a\\b.xlsx";
    // The same text as the Windows drive-relative row with the opposite result: only "/" separates
    // here, so the marker goes before the whole name.
    QTest::newRow("a colon is part of a unix file name") << Platform::other << "C:photos.xlsx"
                                                         << "~$C:photos.xlsx";
    QTest::newRow("macos path") << Platform::macos << "/Users/ann/photos.xlsx"
                                << "/Users/ann/~$photos.xlsx";
}

void TestPlatformCommands::lock_file_sits_beside_the_workbook() {
    QFETCH(Platform, platform);
    QFETCH(QString, path);
    QFETCH(QString, lock);
    QCOMPARE(excel_lock_sidecar(platform, path), lock);
}

QTEST_GUILESS_MAIN(TestPlatformCommands)
#include "test_platform_commands.moc"
