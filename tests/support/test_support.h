// Helpers shared by the tests: images made on the spot, ExifTool calls, fake executables.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace kestrune::test {

// Writes a small picture in the format the suffix names (jpg, png, tif); returns success.
bool make_image(const QString& path, int width = 16, int height = 12);

// Runs the bundled ExifTool with these arguments; returns its exit code (-1 when it could
// not run) and fills the two streams when asked.
int run_exiftool(const QStringList& arguments, QString* stdout_text = nullptr,
                 QString* stderr_text = nullptr);

// Writes an executable shell script with this body (after "#!/bin/sh"); returns its path.
QString write_script(const QString& folder, const QString& name, const QString& body);

// Writes these bytes to a new or emptied file; returns success.
bool write_file(const QString& path, const QByteArray& bytes);

// Sets cells of a workbook's first sheet with openpyxl, as a user would in a spreadsheet
// program: `edits` maps a SourceFile text to {header: value}; a header not there yet becomes a
// new column, {"time": "HH:MM:SS"} is a time cell with a time format, null empties the cell.
// Returns success.
bool edit_cells_with_openpyxl(const QString& workbook, const QJsonObject& edits);

// A finished run of kestrune-cli.
struct CliResult {
    int exit_code = -1;
    QString out;
    QString err;

    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
    QJsonObject plan() const { return json().value(QLatin1String("plan")).toObject(); }
    QString text() const { return QStringLiteral("exit %1\n%2\n%3").arg(exit_code).arg(out, err); }
};

// Runs kestrune-cli (built beside the test) in `working_directory` with `--json` added; a run
// that does not end within the time is killed and gives exit code -1.
CliResult run_cli_json(const QString& working_directory, const QStringList& arguments,
                       int timeout_ms = 180'000);

// Gives a folder its owner's permissions back when the test leaves, so it can be removed.
struct PermissionRestorer {
    QString path;
    ~PermissionRestorer();
};

// Moves Qt's test-mode locations (the settings store among them) under `home`, so that what this
// test process stores is seen by no other test running at the same time, and turns test mode
// on. Call it before the first use of the settings store.
void use_private_test_home(const QString& home);

}  // namespace kestrune::test
