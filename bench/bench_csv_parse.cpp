// Times reading an ExifTool-sized CSV (10,000 files x 300 tags unless a row count is given)
// against the time ExifTool itself needs to produce that output.
#include "extraction/exiftool_command.h"
#include "table/csv_reader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sys/resource.h>
#include <vector>

using namespace kestrune;

namespace {

constexpr int DEFAULT_ROWS = 10'000;
constexpr int COLUMNS = 300;
constexpr int RUNS = 3;
// ExifTool's speed on small JPEGs on this kind of machine.
constexpr double EXIFTOOL_FILES_PER_SECOND = 130.0;

// What a generated column holds; the order of this list is the mix of the 299 tag columns.
enum class Kind { text, whole, decimal, date, sparse, list, leading_zero, multi_line, gappy };

constexpr std::array<Kind, 20> KIND_CYCLE = {
    Kind::text,    Kind::text,    Kind::text,         Kind::text,       Kind::text,
    Kind::text,    Kind::whole,   Kind::whole,        Kind::whole,      Kind::whole,
    Kind::decimal, Kind::decimal, Kind::decimal,      Kind::date,       Kind::date,
    Kind::sparse,  Kind::list,    Kind::leading_zero, Kind::multi_line, Kind::gappy};

constexpr std::array<const char*, 7> GROUPS = {"ExifIFD", "IFD0",      "XMP-xmp",  "XMP-dc",
                                               "IPTC",    "QuickTime", "Composite"};
constexpr std::array<const char*, 5> DATE_TAGS = {"DateTimeOriginal", "CreateDate", "ModifyDate",
                                                  "MetadataDate", "DateTimeDigitized"};

Kind kind_of(int column) {
    return KIND_CYCLE[static_cast<size_t>(column) % KIND_CYCLE.size()];
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

QByteArray column_name(int column) {
    if (kind_of(column) == Kind::date) {
        // Real date tag names, so a date-formatting step finds its columns; group and tag
        // vary together, which keeps the 30 date columns' names unique.
        int date_column = 0;
        for (int before = 1; before < column; ++before) {
            date_column += kind_of(before) == Kind::date ? 1 : 0;
        }
        const auto index = static_cast<size_t>(date_column);
        return QByteArray(GROUPS[index % GROUPS.size()]) + ':' +
               DATE_TAGS[index / GROUPS.size() % DATE_TAGS.size()];
    }
    return QByteArray(GROUPS[static_cast<size_t>(column) % GROUPS.size()]) + ":Tag" +
           QByteArray::number(column);
}

void append_value(QByteArray& out, Kind kind, int row, int column) {
    const int mix = row * 31 + column * 17;
    switch (kind) {
    case Kind::text:
        out += "Canon EOS R5 setting ";
        out += QByteArray::number(mix % 977);
        break;
    case Kind::whole:
        out += QByteArray::number(mix % 100'000);
        break;
    case Kind::decimal:
        out += QByteArray::number((mix % 2 ? -1.0 : 1.0) * (mix % 180'000) / 1000.0, 'f', 6);
        break;
    case Kind::date:
        out += QByteArrayLiteral("2023:") +
               QByteArray::number(1 + mix % 12).rightJustified(2, '0') + ':' +
               QByteArray::number(1 + mix % 28).rightJustified(2, '0') + ' ' +
               QByteArray::number(mix % 24).rightJustified(2, '0') + ':' +
               QByteArray::number(mix % 60).rightJustified(2, '0') + ":05";
        if (row % 10 == 0) {
            out += "+01:00";  // some date tags carry a time zone
        }
        break;
    case Kind::sparse:
        if (row % 10 == 0) {
            out += "Only some files";
        }
        break;
    case Kind::list:
        out += "\"Holiday, Beach, Family ";
        out += QByteArray::number(row % 50);
        out += '"';
        break;
    case Kind::leading_zero:
        out += row % 2 ? "0230" : "07";
        break;
    case Kind::multi_line:
        out += "\"First line of a caption\nsecond line, with \"\"quotes\"\"\"";
        break;
    case Kind::gappy:
        if (row % 7 != 0) {
            out += QByteArray::number(mix % 5000);
        }
        break;
    }
}

// ExifTool's layout: SourceFile first, LF line ends, quotes only where a value needs them.
QByteArray make_csv(int rows) {
    QByteArray out;
    out.reserve(qsizetype(rows) * COLUMNS * 16);
    out += "SourceFile";
    for (int column = 1; column < COLUMNS; ++column) {
        out += ',' + column_name(column);
    }
    out += '\n';
    for (int row = 0; row < rows; ++row) {
        out += "C:/Photos/2023/Trip/IMG_" + QByteArray::number(row).rightJustified(5, '0') + ".JPG";
        for (int column = 1; column < COLUMNS; ++column) {
            out += ',';
            append_value(out, kind_of(column), row, column);
        }
        out += '\n';
    }
    return out;
}

// One timed step; `before` runs untimed ahead of every run (e.g. to free the last result).
struct Step {
    const char* name;
    std::function<void()> before;
    std::function<void()> run;
};

long minor_page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Time and minor page faults of one run: on a virtual machine, touching fresh memory pages is
// much of the cost. The first run meets a fresh heap, as the application does; later runs
// reuse memory that the earlier ones freed.
struct Run {
    double milliseconds = 0.0;
    long page_faults = 0;
};

struct Timing {
    Run first;
    Run best;
};

Timing time_step(const Step& step) {
    Timing timing;
    for (int run = 0; run < RUNS; ++run) {
        if (step.before) {
            step.before();
        }
        const long faults = minor_page_faults();
        QElapsedTimer timer;
        timer.start();
        step.run();
        const Run result{static_cast<double>(timer.nsecsElapsed()) / 1e6,
                         minor_page_faults() - faults};
        if (run == 0) {
            timing.first = result;
        }
        if (run == 0 || result.milliseconds < timing.best.milliseconds) {
            timing.best = result;
        }
    }
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = DEFAULT_ROWS;
    if (argc > 1) {
        rows = std::atoi(argv[1]);
        if (rows <= 0) {
            std::fprintf(stderr, "usage: %s [rows]\n", argv[0]);
            return 2;
        }
    }

    const double rss_before = peak_rss_mb();
    QString csv;
    double csv_mb = 0.0;
    {
        const QByteArray bytes = make_csv(rows);
        csv_mb = static_cast<double>(bytes.size()) / 1e6;
        csv = QString::fromUtf8(bytes);
    }
    const double rss_generated = peak_rss_mb();

    MetadataTable table;
    const std::vector<Step> steps = {
        {"read_csv_table", [&] { table = MetadataTable(); }, [&] { table = read_csv_table(csv); }},
        // What an extraction does with ExifTool's output: NFC, the reader and the dates.
        {"parse_exiftool_csv_result", [&] { table = MetadataTable(); },
         [&] {
             table = parse_exiftool_csv_result(csv, u"", 0, QString("%Y-%m-%d %H:%M:%S")).data;
         }},
    };
    std::vector<Timing> timings;
    for (const Step& step : steps) {
        timings.push_back(time_step(step));
    }
    const double rss_parsed = peak_rss_mb();

    if (table.row_count() != rows || table.column_count() != COLUMNS) {
        std::fprintf(stderr, "unexpected table: %lld rows, %lld columns\n",
                     static_cast<long long>(table.row_count()),
                     static_cast<long long>(table.column_count()));
        return 1;
    }
    std::array<int, 4> types{};
    for (qsizetype column = 0; column < table.column_count(); ++column) {
        ++types[static_cast<size_t>(table.column(column).type())];
    }

    const double exiftool_ms = rows / EXIFTOOL_FILES_PER_SECOND * 1000.0;
    std::printf("table: %d rows x %d columns (%d whole number, %d fraction, %d boolean, %d text)\n",
                rows, COLUMNS, types[0], types[1], types[2], types[3]);
    std::printf("CSV size: %.1f MB UTF-8, %.1f M characters\n", csv_mb,
                static_cast<double>(csv.size()) / 1e6);
    std::printf("ExifTool at %.0f files/s: %.1f s\n", EXIFTOOL_FILES_PER_SECOND,
                exiftool_ms / 1000.0);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Run& best = timings[i].best;
        const Run& first = timings[i].first;
        std::printf("%s: best of %d %.1f ms (%.1f MB/s, %.2f %% of ExifTool's time, %ld page "
                    "faults); first run %.1f ms (%.2f %%, %ld page faults)\n",
                    steps[i].name, RUNS, best.milliseconds, csv_mb / (best.milliseconds / 1000.0),
                    100.0 * best.milliseconds / exiftool_ms, best.page_faults, first.milliseconds,
                    100.0 * first.milliseconds / exiftool_ms, first.page_faults);
    }
    std::printf("peak RSS: %.1f MB before generation, %.1f MB after generation, %.1f MB after "
                "parse (parse added %.1f MB)\n",
                rss_before, rss_generated, rss_parsed, rss_parsed - rss_generated);
    return 0;
}
