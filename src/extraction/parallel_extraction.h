// Runs the parts of one extraction as ExifTool processes side by side and reads each part's
// output as soon as its process ends.
#pragma once

#include "extraction/extraction_parts.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProcess;

namespace kestrune {

class ParallelExtraction {
public:
    ParallelExtraction(QStringList command, int parts, std::optional<QString> date_format_str);
    ~ParallelExtraction();
    ParallelExtraction(const ParallelExtraction&) = delete;
    ParallelExtraction& operator=(const ParallelExtraction&) = delete;

    struct Outcome {
        std::vector<ExtractionPart> parts;  // one per process, when every one ended normally
        std::optional<QString> failure;     // a process could not start, stopped or broke off
    };

    // Starts every process and returns once all have ended, on the calling thread (which needs
    // no running event loop). `progress` gets the share of all files that all processes have
    // started on, so it never falls back. Once `cancelled` is set nothing more is read.
    Outcome run(const std::function<void(int percent)>& progress,
                const std::atomic<bool>& cancelled);

    // Stops every process group. Only on the thread that runs, also before and after the run.
    void terminate();

private:
    QStringList _command;
    int _parts;
    std::optional<QString> _date_format_str;
    std::vector<std::unique_ptr<QProcess>> _processes;
    bool _terminated = false;
};

}  // namespace kestrune
