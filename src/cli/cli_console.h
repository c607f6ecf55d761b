// What kestrune-cli prints: results on standard output, messages and the progress bar on
// standard error, and the JSON result for scripts.
#pragma once

#include <QJsonObject>
#include <QString>
#include <cstdio>

namespace kestrune::cli {

class Console {
public:
    // `progress_bar`: draw the bar (standard error is a terminal and nothing asked for quiet).
    Console(bool json, bool quiet, bool progress_bar, std::FILE* out = stdout,
            std::FILE* err = stderr);

    bool json() const { return _json; }
    bool quiet() const { return _quiet; }

    // A result line for people: standard output, unless --json or --quiet.
    void result(const QString& text);
    // A remark on the side (what was ignored, what failed for single files): standard error,
    // unless --quiet.
    void note(const QString& text);
    // A failure: standard error, always.
    void error(const QString& text);
    // A question waiting for an answer on the same line: standard error, always.
    void prompt(const QString& text);
    // The machine-readable result: standard output, only with --json.
    void json_result(const QJsonObject& object);

    // Redraws the progress bar with this percentage (0 to 100), when the bar is on.
    void progress(int percent, const QString& label);
    // Clears the bar's line, so that what follows starts on a clean line.
    void end_progress();

    // Whether standard error (or input) is a terminal.
    static bool stderr_is_terminal();
    static bool stdin_is_terminal();

private:
    void write(std::FILE* stream, const QString& text);

    bool _json;
    bool _quiet;
    bool _progress_bar;
    bool _bar_shown = false;
    std::FILE* _out;
    std::FILE* _err;
};

// A text as a terminal shows it whole: control characters other than line feed and tab (a
// NUL from a maker note would end the line, an escape would drive the terminal) as \xHH, C1
// controls and bidirectional overrides as \uHHHH.
QString printable_text(const QString& text);

// The bar itself: the label (which carries the percentage) and "[#########-----------]".
QString progress_bar_text(int percent, const QString& label, int width = 30);

}  // namespace kestrune::cli
