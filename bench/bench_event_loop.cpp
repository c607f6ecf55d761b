// Benchmark of the main window's responsiveness: the longest pause of its event loop while it
// reads thousands of photos with ExifTool and saves them as a new list.
#include "app/unhandled_failure.h"
#include "base/resource_directory.h"
#include "base/settings_store.h"
#include "extraction/exiftool_runtime.h"
#include "theme/theme.h"
#include "translations/translations.h"
#include "widgets/dialog_seam.h"
#include "widgets/theme_widgets.h"
#include "window/file_read_app.h"
#include "window/file_read_app_driver.h"
#include "workbook/excel_workbook.h"

#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace kestrune;

namespace {

constexpr int DEFAULT_FILES = 20'000;
constexpr int SUB_FOLDERS = 4;
constexpr qint64 STALL_LIMIT_NS = 50'000'000;
// The probe fires every millisecond rather than on every pass of the loop: a zero-delay timer
// would keep one of the machine's cores busy and slow ExifTool and the save down.
constexpr int PROBE_INTERVAL_MS = 1;
// How long the probe watches the window doing nothing, for a floor to read the run against.
constexpr int IDLE_REFERENCE_MS = 1000;
// Gaps at least this long are kept with their place in the run, for the list of the worst.
constexpr qint64 NOTED_GAP_NS = 10'000'000;
constexpr size_t WORST_LISTED = 5;
// A pause of the machine probe's thread worth setting against the window's pauses.
constexpr qint64 MACHINE_STALL_NS = 5'000'000;
constexpr int EXIFTOOL_WAIT_MS = 60'000;

double ms(qint64 ns) {
    return double(ns) / 1e6;
}

// ---- The files ----

// One small photo with a little metadata, written once and copied: ExifTool reads every copy,
// so the run costs what a real folder of small photos costs.
bool make_photos(const QString& root, int count) {
    const QString seed = QDir(root).filePath(QStringLiteral("seed.jpg"));
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixelColor(x, y, QColor(x * 4, y * 5, 128));
        }
    }
    if (!image.save(seed, "JPEG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(seed));
        return false;
    }
    QProcess exiftool;
    exiftool.start(bundled_exiftool_path(),
                   {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                    QStringLiteral("-IPTC:City=Berlin"), QStringLiteral("-XMP-dc:Title=Harbour"),
                    QStringLiteral("-EXIF:Artist=Kestrune bench"),
                    QStringLiteral("-EXIF:DateTimeOriginal=2024:03:10 07:08:09"),
                    QStringLiteral("-IPTC:Keywords=harbour"),
                    QStringLiteral("-IPTC:Keywords=boats"), seed});
    if (!exiftool.waitForFinished(EXIFTOOL_WAIT_MS) || exiftool.exitCode() != 0) {
        std::fprintf(stderr, "ExifTool could not tag the photo: %s\n",
                     exiftool.readAllStandardError().constData());
        return false;
    }
    QFile seed_file(seed);
    if (!seed_file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = seed_file.readAll();
    const QDir photos(QDir(root).filePath(QStringLiteral("photos")));
    for (int folder = 1; folder <= SUB_FOLDERS; ++folder) {
        photos.mkpath(QStringLiteral("roll_%1").arg(folder));
    }
    for (int i = 0; i < count; ++i) {
        QFile copy(photos.filePath(QStringLiteral("roll_%1/IMG_%2.jpg")
                                       .arg(i % SUB_FOLDERS + 1)
                                       .arg(i, 5, 10, QLatin1Char('0'))));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(copy.fileName()));
            return false;
        }
    }
    return true;
}

// ---- The dialogs ----

// Answers the save dialog with the bench's destination and takes every message box without
// blocking; anything else the window asks is refused and noted.
class BenchDialogs : public DialogSeam {
public:
    explicit BenchDialogs(QString destination) : _destination(std::move(destination)) {}

    std::function<void(MessageKind, const QString&, const QString&)> on_message;
    QStringList unexpected;

    void show_message(QWidget*, MessageKind kind, const QString& title,
                      const QString& text) override {
        if (on_message) {
            on_message(kind, title, text);
        }
    }
    int ask(QWidget*, const Question& question) override {
        unexpected.append(QStringLiteral("question: ") + question.title);
        return QUESTION_CANCELLED;
    }
    bool confirm(QWidget*, const QString& title, const QString&) override {
        unexpected.append(QStringLiteral("confirmation: ") + title);
        return false;
    }
    ChosenFile choose_save_file(QWidget*, const QString&, const QString&,
                                const QString& name_filter) override {
        return {_destination, name_filter};
    }
    ChosenFile choose_open_file(QWidget*, const QString& title, const QString&,
                                const QString&) override {
        unexpected.append(QStringLiteral("open dialog: ") + title);
        return {};
    }
    QString choose_directory(QWidget*, const QString& title, const QString&) override {
        unexpected.append(QStringLiteral("folder dialog: ") + title);
        return {};
    }
    int run_dialog(QDialog&) override {
        unexpected.append(QStringLiteral("dialog"));
        return 0;
    }

private:
    QString _destination;
};

// ---- The probe ----

enum class Phase { idle, extraction, parse, save };
constexpr std::array<const char*, 4> PHASE_NAMES{"idle", "extraction", "parse", "save"};

const char* name_of(Phase phase) {
    return PHASE_NAMES[size_t(phase)];
}

// The window's run phase as the probe sees it. Once ExifTool has announced its last file the
// worker is left with the CSV to parse, so a run at 100 % counts as parsing.
Phase phase_of(const FileReadAppDriver& driver) {
    if (!driver.is_processing()) {
        return Phase::idle;
    }
    if (driver.save_phase() == SavePhase::saving) {
        return Phase::save;
    }
    return driver.extract_percent().value_or(0) >= 100 ? Phase::parse : Phase::extraction;
}

// The time the interface thread has spent so far on a processor and ready to run but waiting
// for one. Set against a gap they tell the three reasons of a pause apart: the thread was busy,
// the machine was crowded by other programs, or the thread was blocked (on a file, a lock).
struct ThreadUse {
    qint64 cpu_ns = 0;
    qint64 runnable_ns = 0;
};

// Reads the scheduler's account of the thread that opened it (Linux only; zeros elsewhere).
class ThreadAccount {
public:
    ThreadAccount() {
#ifdef Q_OS_LINUX
        _fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
#endif
    }
    ~ThreadAccount() {
#ifdef Q_OS_LINUX
        if (_fd >= 0) {
            ::close(_fd);
        }
#endif
    }
    ThreadAccount(const ThreadAccount&) = delete;
    ThreadAccount& operator=(const ThreadAccount&) = delete;

    bool available() const {
        return _fd >= 0;
    }
    ThreadUse read() const {
        ThreadUse use;
#ifdef Q_OS_LINUX
        char text[96] = {};
        if (_fd >= 0 && ::pread(_fd, text, sizeof text - 1, 0) > 0) {
            long long cpu = 0;
            long long runnable = 0;
            if (std::sscanf(text, "%lld %lld", &cpu, &runnable) == 2) {
                use.cpu_ns = cpu;
                use.runnable_ns = runnable;
            }
        }
#endif
        return use;
    }

private:
    int _fd = -1;
};

// One pause of the interface thread: its length, when it ended, the run's phase at both ends,
// and how the thread spent it.
struct Gap {
    qint64 ns = 0;
    qint64 ended_at_ns = 0;
    Phase from = Phase::idle;
    Phase to = Phase::idle;
    qint64 cpu_ns = 0;
    qint64 runnable_ns = 0;
    qint64 blocked_ns() const { return std::max<qint64>(0, ns - cpu_ns - runnable_ns); }
};

// The phase a gap fell in, or the two it spans when the run moved on during it.
QString phases_of(const Gap& gap) {
    const QString from = QString::fromLatin1(name_of(gap.from));
    return gap.from == gap.to ? from : from + QStringLiteral(" -> ") + name_of(gap.to);
}

// A timer on the interface thread that notes the time between two of its timeouts: whatever
// else the loop runs in between is the pause a user would feel.
class StallProbe {
public:
    StallProbe(const QElapsedTimer& clock, FileReadApp& window) : _clock(clock), _driver(window) {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(PROBE_INTERVAL_MS);
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start() {
        _gaps.clear();
        _noted.clear();
        _longest = Gap{};
        _longest_unnoted_ns = 0;
        _entered.fill(-1);
        _last_ns = _clock.nsecsElapsed();
        _last_use = _account.read();
        _last_phase = phase_of(_driver);
        _entered[size_t(_last_phase)] = _last_ns;
        _timer.start();
    }
    void stop() {
        tick();
        _timer.stop();
    }

    const Gap& longest() const { return _longest; }
    bool accounted() const { return _account.available(); }
    qint64 percentile_ns(double fraction) const {
        if (_gaps.empty()) {
            return 0;
        }
        std::vector<qint64> sorted = _gaps;
        const auto nth = sorted.begin() + qsizetype(fraction * double(sorted.size() - 1));
        std::nth_element(sorted.begin(), nth, sorted.end());
        return *nth;
    }
    qsizetype count_over(qint64 limit_ns) const {
        return std::ranges::count_if(_gaps, [limit_ns](qint64 gap) { return gap > limit_ns; });
    }
    qsizetype ticks() const { return qsizetype(_gaps.size()); }
    // The gaps of NOTED_GAP_NS or more, longest first.
    std::vector<Gap> noted() const {
        std::vector<Gap> sorted = _noted;
        std::ranges::sort(sorted, [](const Gap& a, const Gap& b) { return a.ns > b.ns; });
        return sorted;
    }
    qint64 longest_unnoted_ns() const { return _longest_unnoted_ns; }
    // When the run first showed this phase; -1 when it never did.
    qint64 entered_ns(Phase phase) const { return _entered[size_t(phase)]; }

private:
    void tick() {
        const qint64 now = _clock.nsecsElapsed();
        const ThreadUse use = _account.read();
        const Phase phase = phase_of(_driver);
        const qint64 gap = now - _last_ns;
        _gaps.push_back(gap);
        const Gap noted{gap,
                        now,
                        _last_phase,
                        phase,
                        use.cpu_ns - _last_use.cpu_ns,
                        use.runnable_ns - _last_use.runnable_ns};
        if (gap >= NOTED_GAP_NS) {
            _noted.push_back(noted);
        } else {
            _longest_unnoted_ns = std::max(_longest_unnoted_ns, gap);
        }
        if (gap > _longest.ns) {
            _longest = noted;
        }
        if (_entered[size_t(phase)] < 0) {
            _entered[size_t(phase)] = now;
        }
        _last_ns = now;
        _last_use = use;
        _last_phase = phase;
    }

    const QElapsedTimer& _clock;
    const FileReadAppDriver _driver;
    ThreadAccount _account;
    QTimer _timer;
    std::vector<qint64> _gaps;
    std::vector<Gap> _noted;
    Gap _longest;
    qint64 _longest_unnoted_ns = 0;
    std::array<qint64, PHASE_NAMES.size()> _entered{};
    qint64 _last_ns = 0;
    ThreadUse _last_use;
    Phase _last_phase = Phase::idle;
};

// A plain thread beside the window that only sleeps a millisecond at a time. When it was held up
// during a pause of the interface thread as well, the pause came from the machine (other
// programs, or the host of a virtual machine stopping it), not from the window.
class MachineProbe {
public:
    explicit MachineProbe(const QElapsedTimer& clock) : _clock(clock) {}
    ~MachineProbe() { stop(); }
    MachineProbe(const MachineProbe&) = delete;
    MachineProbe& operator=(const MachineProbe&) = delete;

    void start() {
        _stalls.clear();
        _longest_ns = 0;
        _stopping = false;
        _thread = std::thread([this] { watch(); });
    }
    // Joins the thread; only then are its findings read.
    void stop() {
        if (_thread.joinable()) {
            _stopping = true;
            _thread.join();
        }
    }

    qint64 longest_ns() const { return _longest_ns; }
    // How much of the span from `from_ns` to `to_ns` this thread was held up too.
    qint64 shared_ns(qint64 from_ns, qint64 to_ns) const {
        qint64 shared = 0;
        for (const auto& [stall_from, stall_to] : _stalls) {
            shared +=
                std::max<qint64>(0, std::min(to_ns, stall_to) - std::max(from_ns, stall_from));
        }
        return shared;
    }

private:
    void watch() {
        qint64 last = _clock.nsecsElapsed();
        while (!_stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(PROBE_INTERVAL_MS));
            const qint64 now = _clock.nsecsElapsed();
            _longest_ns = std::max(_longest_ns, now - last);
            if (now - last >= MACHINE_STALL_NS) {
                _stalls.emplace_back(last, now);
            }
            last = now;
        }
    }

    const QElapsedTimer& _clock;
    std::thread _thread;
    std::atomic<bool> _stopping{false};
    // Written by the thread only, read after it was joined.
    std::vector<std::pair<qint64, qint64>> _stalls;
    qint64 _longest_ns = 0;
};

// Runs the event loop for `duration_ms`.
void run_loop_for(int duration_ms) {
    QEventLoop loop;
    QTimer::singleShot(duration_ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString phase_span(qint64 from_ns, qint64 to_ns) {
    if (from_ns < 0 || to_ns < 0) {
        return QStringLiteral("n/a");
    }
    return QStringLiteral("%1 s").arg(double(to_ns - from_ns) / 1e9, 0, 'f', 1);
}

}  // namespace

int main(int argc, char** argv) {
    int files = DEFAULT_FILES;
    if (argc > 1) {
        files = std::atoi(argv[1]);
        if (files <= 0) {
            std::fprintf(stderr, "usage: %s [files]\n", argv[0]);
            return 2;
        }
    }

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // The settings live under the home folder even in the standard paths' test mode, which the
    // window tests share and may be using right now; a home of our own keeps both apart.
    const QString home = work.filePath(QStringLiteral("home"));
    const QString temporary = work.filePath(QStringLiteral("tmp"));
    const QString runtime = work.filePath(QStringLiteral("runtime"));
    for (const QString& folder : {home, temporary, runtime}) {
        QDir().mkpath(folder);
    }
    // Qt wants a runtime folder of the user's alone; without one it complains on every start.
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("HOME", QFile::encodeName(home));
    // The save sequence stages its files in the temporary folder; a private one shows leftovers.
    qputenv("TMPDIR", QFile::encodeName(temporary));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    KestruneApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QDir::setCurrent(resource_directory());
    install_unhandled_exception_handler();
    theme::install_qt_scheme_probe();
    theme::apply_application_scheme(theme::read_preference(*get_settings()));

    QElapsedTimer making;
    making.start();
    if (!make_photos(work.path(), files)) {
        return 1;
    }
    const QString photos = work.filePath(QStringLiteral("photos"));
    const QString destination = work.filePath(QStringLiteral("list.xlsx"));
    std::printf("event loop during a run: %d photos in %d folders (made in %.1f s), new list, "
                "all fields, %s platform\n",
                files, SUB_FOLDERS, double(making.elapsed()) / 1e3,
                qPrintable(QGuiApplication::platformName()));
    std::fflush(stdout);

    auto window = std::make_unique<FileReadApp>();
    auto seam = std::make_unique<BenchDialogs>(destination);
    BenchDialogs& dialogs = *seam;
    window->set_dialog_seam(std::move(seam));
    window->reveal_file = [](const QString&) {};
    window->reveal_delay_ms = 0;
    window->show();
    FileReadAppDriver(*window).add_source_folder(photos);
    FileReadAppDriver(*window).select_mode(QStringLiteral("new"));
    window->field_scope_combo->setCurrentIndex(
        window->field_scope_combo->findData(QStringLiteral("all")));
    if (window->source_dirs.size() != 1 || window->mode != u"new" ||
        window->field_scope != u"all" || !window->review_btn->isEnabled()) {
        std::fprintf(stderr, "the window did not take the selection\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    StallProbe probe(clock, *window);

    // The floor: the same probe on the same window with nothing running.
    probe.start();
    run_loop_for(IDLE_REFERENCE_MS);
    probe.stop();
    const qint64 idle_longest = probe.longest().ns;
    const qint64 idle_p99 = probe.percentile_ns(0.99);

    QEventLoop run;
    qint64 started_ns = -1;
    qint64 ended_ns = -1;
    MessageKind outcome_kind = MessageKind::critical;
    QString outcome_title;
    QString outcome_text;
    dialogs.on_message = [&](MessageKind kind, const QString& title, const QString& text) {
        if (ended_ns >= 0) {
            return;
        }
        ended_ns = clock.nsecsElapsed();
        outcome_kind = kind;
        outcome_title = title;
        outcome_text = text;
        QTimer::singleShot(0, &run, &QEventLoop::quit);
    };
    // Generous: a slow machine still finishes, a run that hangs still ends.
    const int run_limit_ms = 120'000 + files * 30;
    bool timed_out = false;
    QTimer::singleShot(run_limit_ms, &run, [&] {
        timed_out = true;
        run.quit();
    });

    MachineProbe machine(clock);
    machine.start();
    probe.start();
    // Clicked from inside the loop, so the pause the click itself causes counts.
    QTimer::singleShot(0, window.get(), [&] {
        started_ns = clock.nsecsElapsed();
        window->review_btn->click();
    });
    run.exec();
    probe.stop();
    machine.stop();
    dialogs.on_message = nullptr;

    const Gap longest_gap = probe.longest();
    const qint64 longest = longest_gap.ns;
    const auto shared_of = [&machine](const Gap& gap) {
        return machine.shared_ns(gap.ended_at_ns - gap.ns, gap.ended_at_ns);
    };
    // The window's own pauses: what remains of each once the machine's part is taken away.
    const std::vector<Gap> noted = probe.noted();
    qint64 own_longest = probe.longest_unnoted_ns();
    const Gap* own_gap = nullptr;
    for (const Gap& gap : noted) {
        if (gap.ns - shared_of(gap) > own_longest) {
            own_longest = gap.ns - shared_of(gap);
            own_gap = &gap;
        }
    }
    const double wall_s = double(ended_ns - started_ns) / 1e9;
    const qint64 parse_ns = probe.entered_ns(Phase::parse);
    const qint64 save_ns = probe.entered_ns(Phase::save);

    std::printf("idle reference: longest gap %.2f ms, p99 %.2f ms over %d ms\n", ms(idle_longest),
                ms(idle_p99), IDLE_REFERENCE_MS);
    if (ended_ns >= 0) {
        std::printf("run: %.1f s wall, %.1f files/s; extraction %s, parse %s, save %s\n", wall_s,
                    double(files) / wall_s,
                    qPrintable(phase_span(started_ns, parse_ns >= 0 ? parse_ns : save_ns)),
                    qPrintable(phase_span(parse_ns, save_ns)),
                    qPrintable(phase_span(save_ns, ended_ns)));
    }
    std::printf("gaps: %lld ticks, longest %.2f ms (%.1f x the idle reference), p99 %.2f ms, "
                "over 50 ms: %lld\n",
                static_cast<long long>(probe.ticks()), ms(longest),
                idle_longest > 0 ? double(longest) / double(idle_longest) : 0.0,
                ms(probe.percentile_ns(0.99)),
                static_cast<long long>(probe.count_over(STALL_LIMIT_NS)));
    std::printf("longest stall: %.2f ms in %s, %.2f ms of it shared with the machine probe\n",
                ms(longest), qPrintable(phases_of(longest_gap)), ms(shared_of(longest_gap)));
    std::printf("longest stall of the window itself: %.2f ms%s%s (machine probe's own longest "
                "gap %.2f ms)\n",
                ms(own_longest), own_gap != nullptr ? " in " : "",
                own_gap != nullptr ? qPrintable(phases_of(*own_gap)) : "",
                ms(machine.longest_ns()));
    std::printf("gaps of %lld ms or more: length, end, phase, machine probe held up too%s\n",
                static_cast<long long>(NOTED_GAP_NS / 1'000'000),
                probe.accounted() ? "; interface thread busy / ready but waiting for a processor "
                                    "/ blocked"
                                  : "");
    for (size_t i = 0; i < std::min(noted.size(), size_t(WORST_LISTED)); ++i) {
        const Gap& gap = noted[i];
        std::printf("  %8.2f ms at %7.2f s  %-18s %6.2f ms", ms(gap.ns),
                    double(gap.ended_at_ns - std::max<qint64>(started_ns, 0)) / 1e9,
                    qPrintable(phases_of(gap)), ms(shared_of(gap)));
        if (probe.accounted()) {
            std::printf(";  %6.2f / %6.2f / %6.2f ms", ms(gap.cpu_ns), ms(gap.runnable_ns),
                        ms(gap.blocked_ns()));
        }
        std::printf("\n");
    }

    bool ok = true;
    if (timed_out || ended_ns < 0) {
        std::printf("FAILED: the run did not end within %d s\n", run_limit_ms / 1000);
        ok = false;
    } else if (outcome_kind != MessageKind::information ||
               outcome_title != kestrune::tr(QStringLiteral("dialog_export_saved_title"))) {
        std::printf("FAILED: the run ended with \"%s\": %s\n", qPrintable(outcome_title),
                    qPrintable(outcome_text));
        ok = false;
    } else {
        const qsizetype rows = read_data_sheet_dataframe(destination).row_count();
        std::printf("workbook: %lld rows, %.1f MB\n", static_cast<long long>(rows),
                    double(QFileInfo(destination).size()) / 1e6);
        if (rows != files) {
            std::printf("FAILED: the list has %lld rows for %d photos\n",
                        static_cast<long long>(rows), files);
            ok = false;
        }
    }
    for (const QString& question : std::as_const(dialogs.unexpected)) {
        std::printf("FAILED: unexpected %s\n", qPrintable(question));
        ok = false;
    }
    const QStringList leftovers = QDir(temporary).entryList(
        {QStringLiteral(".kstn*")}, QDir::Files | QDir::Hidden | QDir::System);
    if (!leftovers.isEmpty()) {
        std::printf("note: temporary files left: %s\n", qPrintable(leftovers.join(u' ')));
    }

    const bool responsive = longest < STALL_LIMIT_NS;
    std::printf("%s: longest stall %.2f ms %s 50 ms (the window's own: %.2f ms)\n",
                ok && responsive ? "PASS" : "FAIL", ms(longest),
                responsive ? "<" : ">=", ms(own_longest));
    return ok && responsive ? 0 : 1;
}
