// Benchmark of a new list from a few hundred camera-sized photos: ExifTool on every core plus
// the workbook, against one bare ExifTool run with the same flags in the same invocation.
#include "extraction/exiftool_command.h"
#include "extraction/exiftool_runtime.h"
#include "extraction/exiftool_worker.h"
#include "extraction/extraction_parts.h"
#include "workbook/excel_workbook.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/resource.h>
#include <vector>

using namespace kestrune;

namespace {

constexpr int DEFAULT_FILES = 300;
constexpr int ROUNDS = 3;
constexpr double GOAL = 0.65;
constexpr int SUB_FOLDERS = 3;

void say(const QString& text) {
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// A 12-megapixel photo with EXIF, GPS, IPTC, XMP and a thumbnail, as a camera and a
// cataloguing program leave it.
bool make_photo(const QString& folder, const QString& path) {
    QImage image(4032, 3024, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 4032, 3024);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(220, 180, 90));
    painter.fillRect(image.rect(), gradient);
    // Detail, so the encoder writes a photo's amount of data rather than a flat field.
    for (int i = 0; i < 4000; ++i) {
        painter.setPen(QColor::fromHsv((i * 37) % 360, 120 + i % 100, 100 + (i * 13) % 155));
        painter.drawLine((i * 97) % 4032, (i * 61) % 3024, (i * 53) % 4032, (i * 29) % 3024);
    }
    painter.end();
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    const QString thumbnail = QDir(folder).filePath("thumbnail.jpg");
    if (!writer.write(image) || !image.scaled(160, 120).save(thumbnail, "jpeg")) {
        return false;
    }
    QProcess exiftool;
    exiftool.start(bundled_exiftool_path(),
                   {"-q",
                    "-overwrite_original",
                    "-Make=Kestrune",
                    "-Model=Bench One",
                    "-DateTimeOriginal=2024:05:06 07:08:09",
                    "-ExposureTime=1/250",
                    "-FNumber=5.6",
                    "-ISO=200",
                    "-FocalLength=35",
                    "-LensModel=35mm F1.8",
                    "-GPSLatitude=48.8584",
                    "-GPSLatitudeRef=N",
                    "-GPSLongitude=2.2945",
                    "-GPSLongitudeRef=E",
                    "-GPSAltitude=35",
                    "-IPTC:Keywords=harbour",
                    "-IPTC:Keywords=evening",
                    "-IPTC:By-line=Ann Example",
                    "-IPTC:Caption-Abstract=Boats in the harbour, evening light",
                    "-XMP-dc:Description=Boats in the harbour",
                    "-XMP-dc:Subject=harbour",
                    "-XMP-xmp:Rating=4",
                    "-ThumbnailImage<=" + thumbnail,
                    path});
    return exiftool.waitForFinished(-1) && exiftool.exitCode() == 0;
}

bool make_photos(const QString& folder, int count) {
    const QString original = QDir(folder).filePath("original.jpg");
    if (!make_photo(folder, original)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const QString sub = QDir(folder).filePath(QString("photos/day %1").arg(i % SUB_FOLDERS));
        if (!QDir().mkpath(sub) ||
            !QFile::copy(original,
                         QDir(sub).filePath(QString("IMG_%1.JPG").arg(i, 4, 10, QChar('0'))))) {
            return false;
        }
    }
    return true;
}

// Processor time of the ended child processes so far, in seconds.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One ExifTool run over the folder with the extraction's own flags; its output is read and
// dropped.
double bare_exiftool_seconds(const QStringList& command) {
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(command.first(), command.mid(1));
    process.waitForFinished(-1);
    process.readAll();
    return clock.nsecsElapsed() / 1e9;
}

// The new list as the window makes it: the worker (which decides how many processes to run),
// then the workbook written and installed.
struct ExportTimes {
    double extraction = 0;
    double total = 0;
};

std::optional<ExportTimes> export_seconds(const QStringList& command,
                                          const std::optional<QString>& date_pattern,
                                          const QString& target) {
    QElapsedTimer clock;
    clock.start();
    QThread thread;
    auto* worker = new ExifToolWorker(command, date_pattern);
    worker->moveToThread(&thread);
    std::optional<ExifToolRunResult> result;
    QEventLoop loop;
    QObject::connect(&thread, &QThread::started, worker, &ExifToolWorker::run);
    QObject::connect(worker, &ExifToolWorker::finished, &loop, [&](const ExifToolRunResult& run) {
        result = run;
        loop.quit();
    });
    QObject::connect(worker, &ExifToolWorker::failed, &loop, [&](const QString& message) {
        say("extraction failed: " + message);
        loop.quit();
    });
    thread.start();
    loop.exec();
    thread.quit();
    thread.wait();
    delete worker;
    if (!result || result->data.row_count() == 0) {
        return std::nullopt;
    }
    const double extraction = clock.nsecsElapsed() / 1e9;
    const SaveResult saved =
        export_new_workbook(target, result->data, ExtractionPreferences{}, QStringLiteral("bench"));
    if (!QFile::exists(target)) {
        return std::nullopt;
    }
    Q_UNUSED(saved);
    return ExportTimes{extraction, clock.nsecsElapsed() / 1e9};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    // --work DIR keeps the photos there and reuses them on the next run.
    QString work_path;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--work")); at >= 0) {
        work_path = arguments.value(at + 1);
        arguments.remove(at, 2);
    }
    const int files = arguments.isEmpty() ? DEFAULT_FILES : arguments.first().toInt();
    if (files <= 0 || (arguments.size() > 1)) {
        say("usage: bench_parallel_extraction [FILES] [--work DIR]");
        return 2;
    }

    QTemporaryDir temporary;
    if (work_path.isEmpty()) {
        work_path = temporary.path();
    }
    const QDir work(work_path);
    const QString photos = work.filePath("photos");
    if (QDir(photos).exists()) {
        say("reusing the photos in " + photos);
    } else {
        say(QString("making %1 camera-sized photos in %2 ...").arg(files).arg(photos));
        if (!QDir().mkpath(work_path) || !make_photos(work_path, files)) {
            say("could not make the photos");
            return 2;
        }
    }
    const ExifToolCommand command =
        build_exiftool_command(bundled_exiftool_path(), {photos}, ExtractionPreferences{});
    const int cores = QThread::idealThreadCount();
    say(QString("%1 cores; the worker runs %2 ExifTool processes")
            .arg(cores)
            .arg(automatic_process_count(command.arguments, cores)));

    // The first pass reads the files into the page cache, so every timed run finds them there.
    bare_exiftool_seconds(command.arguments);
    const int processes = automatic_process_count(command.arguments, cores);
    std::vector<double> ratios;
    std::vector<double> cpu_ratios;
    for (int round = 1; round <= ROUNDS; ++round) {
        const double cpu_before = children_cpu_seconds();
        const double bare = bare_exiftool_seconds(command.arguments);
        const double cpu_between = children_cpu_seconds();
        const std::optional<ExportTimes> ours =
            export_seconds(command.arguments, command.date_pattern,
                           work.filePath(QString("list %1.xlsx").arg(round)));
        const double cpu_after = children_cpu_seconds();
        QFile::remove(work.filePath(QString("list %1.xlsx").arg(round)));
        if (!ours) {
            say("the export failed");
            return 2;
        }
        ratios.push_back(ours->total / bare);
        // What the processes cost each core when nothing else competes for the cores: the
        // wall-clock ratio on an otherwise idle machine, less our own part after ExifTool.
        cpu_ratios.push_back((cpu_after - cpu_between) / processes / (cpu_between - cpu_before));
        say(QString("round %1: one ExifTool run %2 s, export %3 s (ExifTool and merge %4 s), "
                    "ratio %5; ExifTool processor time %6 s vs %7 s in %8 processes")
                .arg(round)
                .arg(bare, 0, 'f', 2)
                .arg(ours->total, 0, 'f', 2)
                .arg(ours->extraction, 0, 'f', 2)
                .arg(ratios.back(), 0, 'f', 2)
                .arg(cpu_between - cpu_before, 0, 'f', 2)
                .arg(cpu_after - cpu_between, 0, 'f', 2)
                .arg(processes));
    }
    std::sort(cpu_ratios.begin(), cpu_ratios.end());
    say(QString("median processor time per core against one run: %1")
            .arg(cpu_ratios[cpu_ratios.size() / 2], 0, 'f', 2));
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    say(QString("median ratio %1 (goal: at most %2)").arg(median, 0, 'f', 2).arg(GOAL));
    return median <= GOAL ? 0 : 1;
}
