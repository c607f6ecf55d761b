// Times building a write-back plan (50,000 workbook rows x 40 candidate columns against 50,000
// freshly extracted rows unless a row count is given) against a single pass that only computes
// and hashes each row's path key, the least any plan must do.
#include "apply/metadata_apply.h"
#include "workbook/excel_workbook.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <vector>

using namespace kestrune;

namespace {

constexpr int DEFAULT_ROWS = 50'000;
constexpr int COLUMNS = 40;
constexpr int RUNS = 3;
// ExifTool's speed on small JPEGs on this kind of machine.
constexpr double EXIFTOOL_FILES_PER_SECOND = 130.0;
const QString SOURCE_DIR = QStringLiteral("/data/Fotos");

enum class Kind { text, whole, fraction, date, keywords, flag };

Kind kind_of(int column) {
    static constexpr Kind cycle[] = {Kind::text, Kind::text, Kind::whole,    Kind::fraction,
                                     Kind::date, Kind::text, Kind::keywords, Kind::flag};
    return cycle[column % std::size(cycle)];
}

// Real tag names where the tag's name decides how values compare (dates, keyword lists).
QString header_of(int column) {
    static const char* const dates[] = {"ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate",
                                        "IFD0:ModifyDate", "XMP-xmp:MetadataDate",
                                        "XMP-photoshop:DateCreated"};
    static const char* const lists[] = {"IPTC:Keywords", "XMP-dc:Subject", "XMP-pdf:Keywords",
                                        "XMP-lr:Subject", "XMP-mp:Keywords"};
    switch (kind_of(column)) {
    case Kind::date:
        return QString::fromLatin1(dates[column / 8]);
    case Kind::keywords:
        return QString::fromLatin1(lists[column / 8]);
    default:
        return QStringLiteral("XMP-dc:Tag%1").arg(column);
    }
}

// The cell of a file as the workbook and as the live extraction hold it; about one row in fifty
// differs in one column, the rest differ only in form (date pattern, keyword order, 12 vs 12.0).
CellValue cell(Kind kind, int row, int column, bool workbook) {
    const int mix = row * 31 + column * 17;
    // Columns 0, 8, 16, 24 and 32 hold texts.
    const bool edited = workbook && row % 50 == 0 && column == row / 50 % 5 * 8;
    switch (kind) {
    case Kind::text:
        return QStringLiteral("Canon EOS R5 setting %1%2").arg(mix % 977).arg(edited ? "x" : "");
    case Kind::whole:
        return workbook ? CellValue(double(mix % 1000)) : CellValue(qint64(mix % 1000));
    case Kind::fraction:
        return (mix % 1000) / 8.0;
    case Kind::date:
        return QStringLiteral("2024%1%2%3%4 07:08:%5")
            .arg(QChar(workbook ? u'-' : u':'))
            .arg(mix % 12 + 1, 2, 10, QChar(u'0'))
            .arg(QChar(workbook ? u'-' : u':'))
            .arg(mix % 28 + 1, 2, 10, QChar(u'0'))
            .arg(9, 2, 10, QChar(u'0'));
    case Kind::keywords:
        return workbook ? QStringLiteral("beta; Alpha|gamma %1").arg(mix % 7)
                        : QStringLiteral("Alpha, beta, gamma %1").arg(mix % 7);
    case Kind::flag:
        return workbook ? CellValue(mix % 2 == 0)
                        : CellValue(QString::fromLatin1(mix % 2 == 0 ? "yes" : "no"));
    }
    return {};
}

MetadataTable make_table(int rows, bool workbook) {
    MetadataTable table;
    std::vector<CellValue> paths;
    for (int row = 0; row < rows; ++row) {
        // The workbook spells some paths another way (a doubled slash) that names the same file
        // on every file system; letter case names another file on Linux.
        const QString path =
            SOURCE_DIR + QStringLiteral("/2024/IMG_%1.JPG").arg(row, 6, 10, QChar(u'0'));
        paths.emplace_back(workbook && row % 3 == 0
                               ? QString(path).replace(QLatin1String("/2024/"),
                                                       QLatin1String("/2024//"))
                               : path);
    }
    table.add_column(QString::fromLatin1(SOURCE_FILE_COLUMN), MetadataColumn::from_values(paths));
    // The live rows come in another order than the workbook's.
    for (int column = 0; column < COLUMNS; ++column) {
        std::vector<CellValue> values;
        values.reserve(size_t(rows));
        for (int row = 0; row < rows; ++row)
            values.push_back(cell(kind_of(column), row, column, workbook));
        table.add_column(header_of(column), MetadataColumn::from_values(values));
    }
    if (workbook) {
        return table;
    }
    std::vector<qsizetype> order(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row)
        order[size_t(row)] = (qsizetype(row) * 7919) % rows;
    return table.with_rows(order);
}

double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The best of several runs in wall-clock and in CPU time; on a busy shared machine the CPU
// time is the steadier of the two.
struct Timing {
    double wall_ms = std::numeric_limits<double>::max();
    double cpu_ms = std::numeric_limits<double>::max();
};

Timing best_of(const std::function<void()>& work) {
    Timing best;
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer timer;
        const double cpu_start = cpu_ms();
        timer.start();
        work();
        best.wall_ms = std::min(best.wall_ms, double(timer.nsecsElapsed()) / 1e6);
        best.cpu_ms = std::min(best.cpu_ms, cpu_ms() - cpu_start);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = DEFAULT_ROWS;
    if (argc > 1) {
        rows = std::atoi(argv[1]);
        if (rows <= 0 || rows % 7919 == 0) {
            std::fprintf(stderr, "usage: %s [rows]\n", argv[0]);
            return 2;
        }
    }
    const MetadataTable excel = make_table(rows, true);
    const MetadataTable live = make_table(rows, false);

    ApplyPlan plan;
    const Timing plan_time = best_of([&] { plan = build_apply_plan(excel, live, {SOURCE_DIR}); });
    qsizetype hashed = 0;
    const Timing reference_time = best_of([&] {
        QHash<QString, qsizetype> index;
        index.reserve(rows);
        for (const MetadataTable* table : {&live, &excel}) {
            for (qsizetype row = 0; row < table->row_count(); ++row) {
                const CellValue value = table->value(row, 0);
                index.insert(normalize_source_file(std::get<QString>(value)), row);
            }
        }
        hashed = index.size();
    });

    const int expected_files = (rows + 49) / 50;
    if (plan.file_count() != expected_files || plan.unchanged_count != rows - expected_files ||
        plan.candidate_columns.size() != COLUMNS || hashed != rows) {
        std::fprintf(stderr, "unexpected plan: %lld files, %lld unchanged, %lld columns\n",
                     static_cast<long long>(plan.file_count()),
                     static_cast<long long>(plan.unchanged_count),
                     static_cast<long long>(plan.candidate_columns.size()));
        return 1;
    }
    std::printf("plan: %d workbook rows x %d candidate columns against %d live rows\n", rows,
                COLUMNS, rows);
    std::printf("planned: %lld files, %lld changes, %lld unchanged\n",
                static_cast<long long>(plan.file_count()),
                static_cast<long long>(plan.change_count()),
                static_cast<long long>(plan.unchanged_count));
    std::printf("reference (path keys of both tables, hashed): best of %d %.1f ms wall, %.1f ms "
                "CPU\n",
                RUNS, reference_time.wall_ms, reference_time.cpu_ms);
    std::printf("build_apply_plan: best of %d %.1f ms wall, %.1f ms CPU (%.2f x the reference's "
                "CPU time, %.3f %% of the %.0f s ExifTool needs to read the files)\n",
                RUNS, plan_time.wall_ms, plan_time.cpu_ms, plan_time.cpu_ms / reference_time.cpu_ms,
                100.0 * plan_time.cpu_ms / 1000.0 / (rows / EXIFTOOL_FILES_PER_SECOND),
                rows / EXIFTOOL_FILES_PER_SECOND);
    return 0;
}
