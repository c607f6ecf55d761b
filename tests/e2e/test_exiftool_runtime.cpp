// Where ExifTool is found, when it counts as available, and how its version is asked.
#include "extraction/exiftool_runtime.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;

// All slots share one scratch directory, which lives as long as the test object, so each script
// needs a file name of its own or a later test would meet a file left by an earlier one.
class TestExifToolRuntime : public QObject {
    Q_OBJECT

private slots:
    void bundled_path_lies_in_the_resource_directory();
    void availability_needs_a_regular_file();
    void version_is_what_exiftool_prints();
    void version_is_unknown_when_exiftool_cannot_answer_data();
    void version_is_unknown_when_exiftool_cannot_answer();
    void version_output_is_trimmed();

private:
    QTemporaryDir _scratch;
};

void TestExifToolRuntime::bundled_path_lies_in_the_resource_directory() {
    const QString path = bundled_exiftool_path();
    QCOMPARE(path, QDir(QCoreApplication::applicationDirPath()).filePath("bundle/exiftool"));
    // The build links the system ExifTool there; a link to a file counts as available.
    QVERIFY2(is_available(path), qPrintable(path));
}

void TestExifToolRuntime::availability_needs_a_regular_file() {
    QVERIFY(_scratch.isValid());
    QVERIFY(!is_available(_scratch.filePath("no-such-exiftool")));
    // The directory exists, so a check for mere existence would pass here.
    QVERIFY(!is_available(_scratch.path()));
    QVERIFY(!is_available(QString()));
}

void TestExifToolRuntime::version_is_what_exiftool_prints() {
    QString printed;
    // The reference is a separate direct run of ExifTool, so the expected version follows whatever
    // is installed. The raw output ends in a line break, hence the trim below.
    QCOMPARE(test::run_exiftool({"-ver"}, &printed), 0);
    const QString version = get_exiftool_version(bundled_exiftool_path());
    QCOMPARE(version, printed.trimmed());
    // Digits, a dot and digits: "12.57" matches, while the "Unknown" fallback does not.
    QVERIFY2(QRegularExpression(R"(^\d+\.\d+$)").match(version).hasMatch(), qPrintable(version));
    QCOMPARE(get_exiftool_version(), version);
}

void TestExifToolRuntime::version_is_unknown_when_exiftool_cannot_answer_data() {
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("executable");

    // A null script means that no file is written at all, as opposed to a script that is merely
    // empty.
    QTest::newRow("missing file") << "missing" << QString() << false;
    // The script prints a plausible version before it fails, so judging by the output alone would
    // return "12.57".
    QTest::newRow("exits with 1") << "fails"
                                  << "echo 12.57\nexit 1\n"
                                  << true;
    // $$ is the shell's own process id: the script kills itself after printing, and there is no
    // normal exit code to go by.
    QTest::newRow("killed by a signal") << "killed"
                                        << "echo 12.57\nkill -9 $$\n"
                                        << true;
    QTest::newRow("cannot be started") << "not-executable"
                                       << "echo 12.57\n"
                                       << false;
}

void TestExifToolRuntime::version_is_unknown_when_exiftool_cannot_answer() {
    QFETCH(QString, file_name);
    QFETCH(QString, script);
    QFETCH(bool, executable);
    QVERIFY(_scratch.isValid());

    QString path = _scratch.filePath(file_name);
    if (!script.isNull()) {
        path = test::write_script(_scratch.path(), file_name, script);
        QVERIFY(!path.isEmpty());
        // Leaving only read and write for the owner drops the execute bits, so the file exists but
        // cannot be started.
        if (!executable)
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    QCOMPARE(get_exiftool_version(path), "Unknown");
}

void TestExifToolRuntime::version_output_is_trimmed() {
    QVERIFY(_scratch.isValid());
    // The doubled backslashes reach the script as \n, which printf turns into line breaks: the
    // output has two spaces in front, one space behind and two line ends.
    const QString path = test::write_script(_scratch.path(), "padded", "printf '  13.01 \\n\\n'\n");
    QVERIFY(!path.isEmpty());
    QCOMPARE(get_exiftool_version(path), "13.01");
}

QTEST_GUILESS_MAIN(TestExifToolRuntime)
#include "test_exiftool_runtime.moc"
