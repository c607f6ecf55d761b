// Benchmark of the workbook jobs against pandas + openpyxl doing the same in the same run:
// a new list, reading a data sheet, and appending to a large workbook with a table and
// styled rows. Each job runs in a process of its own, so its peak memory is its own.
#include "table/csv_reader.h"
#include "workbook/excel_workbook.h"
#include "xlsx/new_workbook.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// The program starts itself again for each of its own jobs. main builds two CSV files and a
// workbook, then passes command lines to measure, which spawns them one at a time; a command with
// --step lands in run_step, which does the job in the fresh process and prints its seconds.
// measure reads that number through a pipe and the peak memory from the system. Jobs share nothing
// but the files on disk, so the inputs must exist before the first measurement.
extern char** environ;

using namespace kestrune;

namespace {

// An ExifTool-like CSV: paths, texts, whole numbers, fractions, dates, some gaps.
QByteArray make_csv(int rows, int columns, int first_row) {
    // Each value depends only on its row and column number, so two files whose row ranges overlap
    // hold identical rows there. With 50000 rows and 10000 to append, the second file starts at
    // row 45000: 45000 to 49999 repeat listed paths, 50000 to 54999 are new.
    QByteArray csv = "SourceFile";
    for (int c = 1; c < columns; ++c) {
        csv += ",Group" + QByteArray::number(c % 7) + ":Tag" + QByteArray::number(c);
    }
    csv += '\n';
    for (int r = first_row; r < first_row + rows; ++r) {
        csv += "/archive/2024/roll" + QByteArray::number(r / 500) + "/IMG_" +
               QByteArray::number(r) + ".jpg";
        for (int c = 1; c < columns; ++c) {
            csv += ',';
            // The column number alone picks the kind, so a column keeps one kind from top to
            // bottom: column 5 holds whole numbers, column 6 fractions, column 7 dates.
            switch (c % 5) {
            case 0:
                csv += QByteArray::number((r * 31 + c) % 100000);
                break;
            case 1:
                csv += QByteArray::number((r % 1000) / 7.0 + c, 'f', 4);
                break;
            case 2:
                // The day runs from 10 to 27, so it has two digits and exists in March without
                // padding.
                csv += "2024-03-" + QByteArray::number(10 + r % 18) + " 07:08:09";
                break;
            case 3:
                // The comma is already written, so skipping every ninth row leaves an empty field
                // and the later columns stay in place.
                if (r % 9 != 0) {
                    csv += "Value " + QByteArray::number(r % 4000) + " of tag " +
                           QByteArray::number(c);
                }
                break;
            default:
                // The comma inside the text makes the quotes necessary; without them the row would
                // gain a field.
                csv += "\"Caption, with comma " + QByteArray::number(r) + "\"";
            }
        }
        csv += '\n';
    }
    return csv;
}

MetadataTable load_csv(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        // Ending with a status other than 0 makes measure report the job as failed.
        std::exit(1);
    }
    // The bytes go before parsing, as ExifTool's output does in the application.
    const QString text = QString::fromUtf8(file.readAll());
    return read_csv_table(text);
}

// One job in this process; prints its seconds.
int run_step(const QStringList& args) {
    const QString step = args.value(0);
    QElapsedTimer timer;
    if (step == "new") {
        const MetadataTable data = load_csv(args.value(1));
        // Loading the CSV stays outside the measured seconds, but it does count in the peak
        // memory, which covers the whole life of the process.
        timer.start();
        export_new_workbook(args.value(2), data, {}, "1.2.3");
    } else if (step == "plain") {
        // A new list as the export writes it, without the record of the files' state.
        const MetadataTable data = load_csv(args.value(1));
        timer.start();
        xlsx::NewWorkbook workbook;
        xlsx::SheetWriter& sheet = workbook.add_sheet(QStringLiteral("Metadata"));
        for (qsizetype row = 0; row < data.row_count(); ++row) {
            // Table row 0 goes to sheet row 2, and table column 0 to sheet column 1.
            sheet.begin_row(int(row) + 2);
            for (qsizetype c = 0; c < data.column_count(); ++c) {
                // A cell of a kind other than the three handled here is not written at all.
                const CleanCell cell = clean_value(data.value(row, c));
                if (cell.kind == CleanCell::Kind::number) {
                    sheet.number(int(c) + 1, cell.number);
                } else if (cell.kind == CleanCell::Kind::text) {
                    sheet.text(int(c) + 1, cell.text);
                } else if (cell.kind == CleanCell::Kind::boolean) {
                    sheet.boolean(int(c) + 1, cell.boolean);
                }
            }
            sheet.end_row();
        }
        workbook.save(args.value(2));
    } else if (step == "read") {
        timer.start();
        const MetadataTable data = read_data_sheet_dataframe(args.value(1));
        // An empty result counts as a failure, so a read that finds nothing cannot pass for a fast
        // one.
        if (data.row_count() == 0) {
            return 1;
        }
    } else if (step == "append") {
        const MetadataTable data = load_csv(args.value(2));
        timer.start();
        const SaveResult result = export_existing_workbook(args.value(1), args.value(3), data,
                                                           SaveMode::append, {}, "1.2.3");
        if (result.rows_written == 0) {
            return 1;
        }
    } else {
        return 2;
    }
    // measure parses the whole standard output as one number, so a step must print nothing else
    // there. The tables and workbooks of the branch are already destroyed here, so freeing them is
    // part of the time.
    std::printf("%.6f\n", timer.nsecsElapsed() / 1e9);
    return 0;
}

// Negative seconds mean that the job did not start or did not succeed; the peak is filled in even
// for a job that started and then failed.
struct Measure {
    double seconds = -1;
    double peak_mb = 0;
};

// Runs a command, returning the seconds it printed and its own peak resident memory.
Measure measure(const QStringList& command) {
    std::vector<std::string> storage;
    for (const QString& part : command) {
        storage.push_back(part.toStdString());
    }
    // Pointers are taken only once storage is complete: a growing vector moves its strings, and a
    // short string keeps its characters inside the object, so earlier pointers would dangle.
    std::vector<char*> argv;
    for (std::string& part : storage) {
        argv.push_back(part.data());
    }
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output goes into the pipe; error messages still reach the terminal.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first element of a command has to be a path to the
    // program.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end before reading, or the loop below would never see the
    // end of the output.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return {};
    }
    QByteArray output;
    char buffer[256];
    // Reading to the end comes before waiting, since a child that fills the pipe would block while
    // the parent waits for its exit.
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, n);
    }
    close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child, whereas RUSAGE_CHILDREN would give the largest peak
    // among all children ended so far.
    wait4(pid, &status, 0, &usage);
    Measure result;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.seconds = output.trimmed().toDouble();
    }
    // Linux counts ru_maxrss in kilobytes, so 204800 becomes 200 MB.
    result.peak_mb = usage.ru_maxrss / 1024.0;
    return result;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    // This check comes before everything else, so a child runs its one step and never prepares
    // inputs or spawns jobs.
    if (args.value(0) == "--step") {
        return run_step(args.mid(1));
    }
    // --work DIR keeps the inputs there and reuses them in the next run (making the
    // workbook to append to takes minutes); --ours-only skips the reference jobs.
    QStringList sizes;
    QString work_dir;
    bool ours_only = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == "--work" && i + 1 < args.size()) {
            work_dir = args[++i];
        } else if (args[i] == "--ours-only") {
            ours_only = true;
        } else {
            sizes.append(args[i]);
        }
    }
    const int rows = sizes.value(0, "50000").toInt();
    const int columns = sizes.value(1, "100").toInt();
    const int append_rows = sizes.value(2, "10000").toInt();
    const QString python = "/usr/bin/python3";
    const QString reference =
        QDir(QStringLiteral(KESTRUNE_BENCH_DIR)).filePath("workbook_reference.py");
    const QString self = application.applicationFilePath();

    // The directory is deleted when main returns, so inputs outlive the run only with --work.
    QTemporaryDir temporary;
    const QDir dir(work_dir.isEmpty() ? temporary.path() : work_dir);
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        return 1;
    }
    // The sizes are part of the file names, for example 50000x100_10000, so runs of different
    // sizes can share one work directory.
    const QString tag = QStringLiteral("%1x%2_%3").arg(rows).arg(columns).arg(append_rows);
    const QString csv = dir.filePath("list_" + tag + ".csv");
    const QString append_csv = dir.filePath("new_" + tag + ".csv");
    const QString book = dir.filePath("book_" + tag + ".xlsx");
    std::printf("data: %d rows x %d columns, append %d rows (half already listed)\n", rows, columns,
                append_rows);
    // The workbook is made last, after both CSV files, so its presence stands for all three.
    if (!QFile::exists(book)) {
        // Half the new rows are already listed, as in a real re-run over a growing archive.
        if (!write_file(csv, make_csv(rows, columns, 0)) ||
            !write_file(append_csv, make_csv(append_rows, columns, rows - append_rows / 2))) {
            return 1;
        }
        std::printf("preparing the workbook to append to (openpyxl)...\n");
        std::fflush(stdout);
        measure({python, reference, "fixture", book, csv});
    }

    struct Job {
        const char* name;
        QStringList ours;
        QStringList yardstick;
    };
    const std::vector<Job> jobs = {
        {"new list",
         {self, "--step", "new", csv, dir.filePath("ours_new.xlsx")},
         {python, reference, "new", csv, dir.filePath("ref_new.xlsx")}},
        {"read data sheet", {self, "--step", "read", book}, {python, reference, "read", book}},
        {"append",
         {self, "--step", "append", book, append_csv, dir.filePath("ours_app.xlsx")},
         {python, reference, "append", book, append_csv, dir.filePath("ref_app.xlsx")}},
    };
    // The record of the files' state is part of every new list and append; its own cost, by
    // itself, as a share of the new list's.
    const Measure whole = measure({self, "--step", "new", csv, dir.filePath("ours_new.xlsx")});
    const Measure plain = measure({self, "--step", "plain", csv, dir.filePath("plain.xlsx")});
    // Both must be above zero, which rules out failed jobs and a division by zero. With 2.2 s
    // against 2.0 s the line shows +10.0 %.
    if (whole.seconds > 0 && plain.seconds > 0) {
        std::printf("new list %.3f s, the same rows without the record of the files' state "
                    "%.3f s (%+.1f %%)\n",
                    whole.seconds, plain.seconds, 100.0 * (whole.seconds / plain.seconds - 1));
    }
    std::printf("%-16s %10s %10s %8s %10s %10s %8s\n", "job", "ours s", "pandas s", "speed",
                "ours MB", "pandas MB", "memory");
    for (const Job& job : jobs) {
        const Measure ours = measure(job.ours);
        if (ours_only) {
            std::printf("%-16s %10.3f %10s %8s %10.1f\n", job.name, ours.seconds, "-", "-",
                        ours.peak_mb);
            std::fflush(stdout);
            continue;
        }
        const Measure theirs = measure(job.yardstick);
        if (ours.seconds < 0 || theirs.seconds < 0) {
            std::printf("%-16s failed (ours %.3f, pandas %.3f)\n", job.name, ours.seconds,
                        theirs.seconds);
            continue;
        }
        // The two ratios point in opposite directions: speed is theirs over ours, memory is ours
        // over theirs. With 2 s against 10 s and 300 MB against 600 MB the row shows 5.0x and
        // 0.50x, both in our favour.
        std::printf("%-16s %10.3f %10.3f %7.1fx %10.1f %10.1f %7.2fx\n", job.name, ours.seconds,
                    theirs.seconds, theirs.seconds / ours.seconds, ours.peak_mb, theirs.peak_mb,
                    ours.peak_mb / theirs.peak_mb);
        std::fflush(stdout);
    }
    return 0;
}
