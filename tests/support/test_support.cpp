// Helpers shared by the tests: images made on the spot, ExifTool calls, fake executables.
#include "support/test_support.h"

#include "extraction/exiftool_runtime.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QtDebug>

namespace kestrune::test {

namespace {

// Long enough for a large folder on a slow machine; a hung ExifTool still ends the test.
constexpr int EXIFTOOL_WAIT_MS = 120'000;

// Maps the suffix to the format name given to QImageWriter, ignoring case: "a.JPG" gives "jpeg"
// and "a.tif" gives "tiff". Other suffixes pass through in lower case, and a name without one
// gives an empty format.
QByteArray image_format_for(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"jpg" || suffix == u"jpeg")
        return "jpeg";
    if (suffix == u"tif" || suffix == u"tiff")
        return "tiff";
    return suffix.toLatin1();
}

}  // namespace

bool make_image(const QString& path, int width, int height) {
    // A gradient rather than a flat colour, so the encoders write ordinary image data.
    QImage image(width, height, QImage::Format_RGB32);
    // Red grows with x and green with y, both staying below 255: at 16 by 12 the last pixel has
    // red 15 * 255 / 16 = 239 and green 11 * 255 / 12 = 233. A zero width never reaches the
    // division, as the inner loop does not run.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(x * 255 / width, y * 255 / height, 128));
    }
    QImageWriter writer(path, image_format_for(path));
    return writer.write(image);
}

int run_exiftool(const QStringList& arguments, QString* stdout_text, QString* stderr_text) {
    QProcess process;
    process.start(bundled_exiftool_path(), arguments);
    // A program that cannot start and one that runs too long end alike: killed, waited for so that
    // no running process is left to the destructor, and reported as -1 with the caller's strings
    // untouched.
    if (!process.waitForStarted() || !process.waitForFinished(EXIFTOOL_WAIT_MS)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (stdout_text)
        *stdout_text = QString::fromUtf8(process.readAllStandardOutput());
    if (stderr_text)
        *stderr_text = QString::fromUtf8(process.readAllStandardError());
    // The exit code means nothing after a crash, so that case becomes -1 too, though the streams
    // have been filled by then.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString write_script(const QString& folder, const QString& name, const QString& body) {
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write("#!/bin/sh\n" + body.toUtf8());
    // Closed before anyone runs it: this flushes the text, and Linux refuses to execute a file
    // that is still open for writing.
    file.close();
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                             QFileDevice::ExeGroup))
        return {};
    return path;
}

// Empty bytes count as success and leave an empty file. The folder must exist already, as it is
// not created here.
bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sets fixed owner permissions rather than the earlier ones, and takes group and other access
// away. Declare it after the temporary folder's object, so that it is destroyed first and the
// folder can be entered for removal.
PermissionRestorer::~PermissionRestorer() {
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void use_private_test_home(const QString& home) {
    // Test mode places the store under the home folder, read afresh when the store is first
    // opened.
    qputenv("HOME", QFile::encodeName(home));
    // Both settings last for the rest of the process. Child processes started later inherit HOME,
    // but not the test mode.
    QStandardPaths::setTestModeEnabled(true);
}

bool edit_cells_with_openpyxl(const QString& workbook, const QJsonObject& edits) {
    // The headers list is kept in step with row 1: with two headers, a new one is appended and
    // written to column 3, where index 2 + 1 then finds it. An unknown SourceFile raises an error
    // before the save, so the workbook stays unchanged. If two rows share a SourceFile, the lower
    // one is edited.
    static const QString script = QStringLiteral(R"(
import datetime, json, sys
import openpyxl
path, edits = sys.argv[1], json.loads(sys.argv[2])
book = openpyxl.load_workbook(path)
sheet = book.worksheets[0]
headers = [c.value for c in sheet[1]]
rows = {sheet.cell(r, headers.index('SourceFile') + 1).value: r for r in range(2, sheet.max_row + 1)}
for source, cells in edits.items():
    for header, value in cells.items():
        if header not in headers:
            headers.append(header)
            sheet.cell(1, len(headers), header)
        cell = sheet.cell(rows[source], headers.index(header) + 1)
        if isinstance(value, dict):
            cell.value = datetime.time.fromisoformat(value['time'])
            cell.number_format = 'hh:mm:ss'
        else:
            cell.value = value
book.save(path)
)");
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), script, workbook, QString::fromUtf8(QJsonDocument(edits).toJson())});
    const bool done = python.waitForFinished(60'000) &&
                      python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    if (!done) {
        // The "%s" keeps percent signs in a Python traceback from being read as format directives.
        qWarning("%s", python.readAllStandardError().constData());
    }
    return done;
}

CliResult run_cli_json(const QString& working_directory, const QStringList& arguments,
                       int timeout_ms) {
    QProcess process;
    process.setWorkingDirectory(working_directory);
    // The program's path comes from applicationDirPath, so a QCoreApplication must exist by now.
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kestrune-cli"),
                  arguments + QStringList{QStringLiteral("--json")});
    CliResult result;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        // Still the default result, with both texts empty, so json() and plan() give empty
        // objects.
        return result;
    }
    result.exit_code = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

}  // namespace kestrune::test
