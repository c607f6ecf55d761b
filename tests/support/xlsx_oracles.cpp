// The workbook oracles: each runs an outside tool on a file and reports what it found.
#include "support/xlsx_oracles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace kestrune::test {

namespace {

// Generous: the tools start slowly on a busy machine, and a hang must still end the test.
constexpr int TOOL_WAIT_MS = 300'000;

// Debian's interpreter, which has python3-openpyxl; the one on PATH may not.
const QString SYSTEM_PYTHON = QStringLiteral("/usr/bin/python3");

// Begins with a space because it is appended directly to a finished message about the missing
// tool.
const QString INSTALL_HINT = QStringLiteral(" (scripts/install-deps installs it)");

// Two kinds of failure are kept apart. A tool that did not start, hung or crashed sets `error` and
// leaves the exit code at -1. A tool that ran and refused its input leaves `error` empty, so
// callers have to test the exit code as well.
struct ToolRun {
    QString error;  // empty when the tool ran and exited normally
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun run_tool(const QString& program, const QStringList& arguments) {
    ToolRun run;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        run.error = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return run;
    }
    // No input is sent. Closing the channel lets a tool that reads standard input see its end
    // instead of waiting until the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(TOOL_WAIT_MS)) {
        process.kill();
        // kill() does not wait, so this second wait collects the ended process before `process` is
        // destroyed.
        process.waitForFinished();
        run.error = QStringLiteral("%1 did not finish in time").arg(program);
        return run;
    }
    // Read before the exit status is judged, so that the crash message can quote the error output.
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit) {
        run.error = QStringLiteral("%1 crashed: %2").arg(program, QString::fromUtf8(run.err));
        return run;
    }
    run.exit_code = process.exitCode();
    return run;
}

QString missing_file(const QString& path) {
    return QFileInfo::exists(path) ? QString() : QStringLiteral("no such file: %1").arg(path);
}

// Absent keys turn into empty strings, so an incomplete finding still gives a line instead of
// being lost.
QString finding_text(const QJsonObject& finding) {
    const QJsonObject where = finding.value(u"path").toObject();
    return QStringLiteral("%1: %2 [%3 %4]")
        .arg(finding.value(u"id").toString(), finding.value(u"description").toString(),
             where.value(u"partUri").toString(), where.value(u"xpath").toString());
}

// Reads CSV as LibreOffice writes it: fields in double quotes may hold commas, doubled
// quotes and line breaks; records end in a line feed.
SheetTexts parse_csv(const QString& text) {
    SheetTexts rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes just the quote character is special: doubled it stands for one quote,
            // alone it ends the quoted part. The input "a""b,c",d gives the two fields a"b,c and
            // d.
            if (c != u'"') {
                field.append(c);
            } else if (i + 1 < text.size() && text[i + 1] == u'"') {
                field.append(c);
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row.append(field);
            field.clear();
        } else if (c == u'\n') {
            // The last field has no comma after it, so the line feed stores it before the row. An
            // empty line therefore becomes a row with one empty field.
            row.append(field);
            rows.append(row);
            row.clear();
            field.clear();
        } else if (c != u'\r' || i + 1 >= text.size() || text[i + 1] != u'\n') {
            // A carriage return directly before a line feed belongs to the record end and is
            // dropped; one anywhere else is kept as text.
            field.append(c);
        }
    }
    // Text that does not end in a line feed still has a row pending. "a,b" has `b` waiting in
    // `field`; "a," has an empty field but a row already begun, hence both tests. After a final
    // line feed both are empty and no extra row appears.
    if (!field.isEmpty() || !row.isEmpty()) {
        row.append(field);
        rows.append(row);
    }
    return rows;
}

}  // namespace

// Each missing precondition returns its own message before the tool runs, so a test that expects
// an empty result fails with the cause.
QString validate_ooxml(const QString& path) {
    if (const QString missing = missing_file(path); !missing.isEmpty())
        return missing;
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        return QStringLiteral("node is not installed") + INSTALL_HINT;
    const QString validator = QStringLiteral(KESTRUNE_NODE_TOOLS) +
                              QStringLiteral("/node_modules/@ooxml-tools/validate/dist/npm/bin/"
                                             "ooxml-validate.js");
    if (!QFileInfo::exists(validator))
        return QStringLiteral("the Open XML validator is not at %1").arg(validator) + INSTALL_HINT;

    const ToolRun run =
        run_tool(node, {validator, QStringLiteral("--output-format"), QStringLiteral("json"),
                        QStringLiteral("--format"), QStringLiteral("xlsx"), path});
    if (!run.error.isEmpty())
        return run.error;
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &parse_error);
    // A zero exit code is not enough: the output must also parse as a JSON array, or a tool that
    // printed nothing usable would look like one without findings.
    if (run.exit_code != 0 || parse_error.error != QJsonParseError::NoError ||
        !document.isArray()) {
        return QStringLiteral("the validator failed (exit code %1): %2 %3")
            .arg(run.exit_code)
            .arg(QString::fromUtf8(run.out), QString::fromUtf8(run.err));
    }
    QStringList findings;
    for (const QJsonValue& finding : document.array())
        findings.append(finding_text(finding.toObject()));
    // An empty array joins to an empty string, which is how a valid workbook is reported.
    return findings.join(u'\n');
}

QJsonObject openpyxl_dump(const QString& path) {
    const auto failure = [](const QString& reason) {
        return QJsonObject{{QStringLiteral("error"), reason}};
    };
    if (const QString missing = missing_file(path); !missing.isEmpty())
        return failure(missing);
    if (!QFileInfo(SYSTEM_PYTHON).isExecutable())
        return failure(SYSTEM_PYTHON + QStringLiteral(" is missing") + INSTALL_HINT);

    const QString script = QStringLiteral(KESTRUNE_SOURCE_DIR "/tests/support/xlsx_dump.py");
    const ToolRun run = run_tool(SYSTEM_PYTHON, {script, path});
    if (!run.error.isEmpty())
        return failure(run.error);
    // The script ran but ended with an error; its error output holds the reason, so that goes into
    // the message and standard output is not parsed.
    if (run.exit_code != 0) {
        return failure(
            QStringLiteral("openpyxl could not read %1: %2").arg(path, QString::fromUtf8(run.err)));
    }
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !document.isObject())
        return failure(QStringLiteral("unreadable dump: ") + parse_error.errorString());
    return document.object();
}

// Names are compared exactly, letter case included, and the first match is taken. A dump that
// holds just "error" has no "sheets", so it also gives an empty object.
QJsonObject dumped_sheet(const QJsonObject& dump, const QString& name) {
    for (const QJsonValue& sheet : dump.value(u"sheets").toArray()) {
        if (sheet.toObject().value(u"name").toString() == name)
            return sheet.toObject();
    }
    return {};
}

// Both pointers may be null. `error` is written on failure and left alone on success; `sheets` is
// not cleared until the conversion has succeeded.
bool libreoffice_reads(const QString& path, QMap<QString, SheetTexts>* sheets, QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (const QString missing = missing_file(path); !missing.isEmpty())
        return fail(missing);
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return fail(QStringLiteral("LibreOffice (soffice) is not installed") + INSTALL_HINT);

    // A profile of its own, so parallel runs never share LibreOffice's user installation.
    QTemporaryDir work;
    if (!work.isValid())
        return fail(QStringLiteral("no temporary folder: ") + work.errorString());
    const QString profile = work.filePath(QStringLiteral("profile"));
    // The folder is not created here. If the conversion leaves none behind, the listing below is
    // empty and counts as a failure.
    const QDir output(work.filePath(QStringLiteral("out")));
    // Comma, double quote, UTF-8, from the first line, ..., and the last token -1: every
    // sheet into a file of its own, named BASE-SHEET.csv.
    const QString filter = QStringLiteral(
        "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1");
    const ToolRun run =
        run_tool(soffice, {QStringLiteral("--headless"), QStringLiteral("--norestore"),
                           QStringLiteral("-env:UserInstallation=") +
                               QUrl::fromLocalFile(profile).toString(),
                           QStringLiteral("--convert-to"), filter, QStringLiteral("--outdir"),
                           output.path(), QFileInfo(path).absoluteFilePath()});
    if (!run.error.isEmpty())
        return fail(run.error);

    const QString prefix = QFileInfo(path).completeBaseName() + u'-';
    const QStringList files =
        output.entryList({prefix + QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    // A zero exit code without any CSV file is treated as a failure too.
    if (run.exit_code != 0 || files.isEmpty()) {
        return fail(QStringLiteral("LibreOffice did not convert %1 (exit code %2): %3 %4")
                        .arg(path)
                        .arg(run.exit_code)
                        .arg(QString::fromUtf8(run.out), QString::fromUtf8(run.err)));
    }
    if (sheets) {
        sheets->clear();
        for (const QString& name : files) {
            QFile file(output.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read %1").arg(file.fileName()));
            // Cuts the prefix and the four characters of ".csv" away. For book.xlsx the file
            // "book-Data.csv" has 13 characters and the prefix "book-" 5, so the 13 - 5 - 4 = 4
            // characters from position 5 give "Data".
            const QString sheet = name.mid(prefix.size(), name.size() - prefix.size() - 4);
            sheets->insert(sheet, parse_csv(QString::fromUtf8(file.readAll())));
        }
    }
    return true;
}

}  // namespace kestrune::test
