// Time and peak memory of reading and appending to each hostile workbook of the tests, against
// an ordinary workbook of the same layout in the same run. Each job runs in a process of its
// own, so that its peak memory is its own.
#include "support/hostile_workbooks.h"
#include "workbook/excel_workbook.h"
#include "xlsx/xlsx_types.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

struct Measure {
    bool ok = false;
    double seconds = 0;
    double peak_mb = 0;
    char outcome[96] = {};
};

// Runs `job` in a child process; its result comes back through a pipe, its peak memory
// from the system.
template <typename Job> Measure in_child(Job job) {
    int channel[2];
    if (pipe(channel) != 0) {
        return {};
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Measure measure;
        QElapsedTimer timer;
        timer.start();
        job(measure);
        measure.seconds = double(timer.nsecsElapsed()) / 1e9;
        measure.ok = true;
        const ssize_t written = write(channel[1], &measure, sizeof measure);
        _exit(written == ssize_t(sizeof measure) ? 0 : 1);
    }
    close(channel[1]);
    Measure measure;
    const ssize_t got = read(channel[0], &measure, sizeof measure);
    close(channel[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (got != ssize_t(sizeof measure) || !WIFEXITED(status)) {
        std::snprintf(measure.outcome, sizeof measure.outcome, "CRASHED (status %d)", status);
        measure.ok = false;
    }
    measure.peak_mb = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return measure;
}

void note(Measure& measure, const char* text) {
    std::snprintf(measure.outcome, sizeof measure.outcome, "%s", text);
}

template <typename Call> void outcome_of(Measure& measure, Call call) {
    try {
        call();
        note(measure, "done");
    } catch (const xlsx::WorkbookLimitError& error) {
        note(measure, error.limit() == xlsx::WorkbookLimitError::Limit::part_size
                          ? "refused: part size"
                          : "refused: row size");
    } catch (const std::exception&) {
        note(measure, "error");
    }
}

MetadataTable new_rows() {
    MetadataTable table;
    table.add_column("SourceFile", MetadataColumn::texts({"/p/new.jpg"}));
    table.add_column("XMP:Title", MetadataColumn::texts({"New"}));
    return table;
}

}  // namespace

int main() {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return 1;
    }
    std::printf("%-58s %-7s %-20s %9s %9s %8s %8s\n", "workbook", "job", "outcome", "seconds",
                "peak MB", "x time", "x memory");
    Measure reference[2];
    bool failed = false;
    for (const HostileCase which : HOSTILE_CASES) {
        const QString path = dir.filePath(QStringLiteral("hostile.xlsx"));
        // Made in a child too, so that the jobs do not inherit the fixture's memory.
        const Measure made = in_child([&](Measure&) { hostile_workbook(which).save(path); });
        if (!made.ok) {
            std::printf("%s: the workbook could not be made\n", hostile_case_name(which));
            return 1;
        }
        for (int job = 0; job < 2; ++job) {
            const Measure measure = in_child([&](Measure& into) {
                if (job == 0) {
                    outcome_of(into, [&] { read_data_sheet_dataframe(path); });
                } else {
                    const QString target = dir.filePath(QStringLiteral("appended.xlsx"));
                    outcome_of(into, [&] {
                        export_existing_workbook(path, target, new_rows(), SaveMode::append,
                                                 ExtractionPreferences{}, "1.2.3");
                    });
                }
            });
            if (which == HostileCase::plain) {
                reference[job] = measure;
            }
            failed = failed || !measure.ok;
            std::printf("%-58s %-7s %-20s %9.3f %9.1f %8.1f %8.1f\n", hostile_case_name(which),
                        job == 0 ? "read" : "append", measure.outcome, measure.seconds,
                        measure.peak_mb, measure.seconds / reference[job].seconds,
                        measure.peak_mb / reference[job].peak_mb);
        }
        QFile::remove(path);
    }
    return failed ? 1 : 0;
}
