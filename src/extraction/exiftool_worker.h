// Runs one ExifTool command away from the interface thread, with progress and cancellation.
#pragma once

#include "table/metadata_table.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

class QProcess;

namespace kestrune {

// What a run delivers when it ends: cancelled; or unparsed (permission, stderr, returncode);
// or parsed (permission, data, error_files, returncode).
struct ExifToolRunResult {
    enum class Form { cancelled, unparsed, parsed };
    Form form = Form::cancelled;
    bool cancelled = true;
    bool permission = false;
    int returncode = 0;
    QString stderr_text;      // unparsed runs
    QByteArray output;        // unparsed runs: standard output as it came
    MetadataTable data;       // parsed runs
    QStringList error_files;  // parsed runs

    static ExifToolRunResult cancelled_run() { return {}; }
};

class ExifToolWorker : public QObject {
    Q_OBJECT
public:
    explicit ExifToolWorker(QStringList command,
                            std::optional<QString> date_format_str = std::nullopt,
                            bool parse_csv = true, QObject* parent = nullptr);
    ~ExifToolWorker() override;

    const QStringList& command() const { return _command; }
    bool parse_csv() const { return _parse_csv; }

public slots:
    // Runs on the worker's own thread; emits exactly one of finished and failed.
    void run();
    // Safe from any thread, at any time: before, during or after the run.
    void cancel();

signals:
    void finished(const kestrune::ExifToolRunResult& result);
    void failed(const QString& message);
    void progress(int percent);

private:
    void _terminate_process();

    QStringList _command;
    std::optional<QString> _date_format_str;
    bool _parse_csv;
    // Written only by cancel(), read by the run; it only ever turns from false to true.
    std::atomic<bool> _cancelled{false};
    // The child lives on the worker's thread; cancel() reaches it through a queued call.
    QProcess* _process = nullptr;
};

}  // namespace kestrune

Q_DECLARE_METATYPE(kestrune::ExifToolRunResult)
