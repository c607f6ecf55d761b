// What kestrune-cli prints: results on standard output, messages and the progress bar on
// standard error, and the JSON result for scripts.
#include "cli/cli_console.h"

#include <QJsonDocument>
#include <algorithm>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kestrune::cli {

// Sends the program's output to two streams and decides from the --json and --quiet settings what
// is printed at all, so callers need not check these themselves. Text lines go through
// printable_text and then through write, which flushes after every call. The progress bar shares
// the error stream with the messages: progress sets _bar_shown, and write clears the bar before
// anything else lands on that stream. The streams are borrowed and are not closed here.
Console::Console(bool json, bool quiet, bool progress_bar, std::FILE* out, std::FILE* err)
    : _json(json), _quiet(quiet), _progress_bar(progress_bar && !quiet), _out(out), _err(err) {}

QString printable_text(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // An escape character, 0x1b, comes out as the four characters \x1b, padded to two digits
        // so that NUL reads \x00.
        if ((u < 0x20 && u != u'\n' && u != u'\t') || u == 0x7f) {
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        } else if ((u >= 0x80 && u < 0xa0) || (u >= 0x202a && u <= 0x202e) ||
                   (u >= 0x2066 && u <= 0x2069)) {
            // C1 controls, and the bidirectional overrides that would make a value read as
            // another text.
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

void Console::result(const QString& text) {
    if (!_json && !_quiet) {
        write(_out, printable_text(text) + u'\n');
    }
}

void Console::note(const QString& text) {
    if (!_quiet) {
        write(_err, printable_text(text) + u'\n');
    }
}

void Console::error(const QString& text) {
    write(_err, printable_text(text) + u'\n');
}

void Console::prompt(const QString& text) {
    write(_err, text);
}

void Console::json_result(const QJsonObject& object) {
    if (_json) {
        write(_out, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)));
    }
}

void Console::progress(int percent, const QString& label) {
    if (!_progress_bar) {
        return;
    }
    _bar_shown = true;
    // Carriage return and erase-line keep the bar on one line of the terminal.
    std::fputs("\r\x1b[K", _err);
    std::fputs(progress_bar_text(percent, label).toUtf8().constData(), _err);
    // The bar ends without a line feed, so it is flushed to appear at once.
    std::fflush(_err);
}

void Console::end_progress() {
    // Does nothing unless a bar is on the line, which lets write call it before every message.
    if (_bar_shown) {
        std::fputs("\r\x1b[K", _err);
        std::fflush(_err);
        _bar_shown = false;
    }
}

bool Console::stderr_is_terminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

bool Console::stdin_is_terminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdin)) != 0;
#else
    return ::isatty(STDIN_FILENO) != 0;
#endif
}

void Console::write(std::FILE* stream, const QString& text) {
    if (stream == _err) {
        end_progress();
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString progress_bar_text(int percent, const QString& label, int width) {
    // Keeps both repeat counts below from going negative.
    const int clamped = std::clamp(percent, 0, 100);
    // Integer division rounds down: at width 30, 50 percent gives 15 marks and 99 percent gives
    // 29, so the bar is full only at 100.
    const int filled = clamped * width / 100;
    return QStringLiteral("%1 [%2%3]")
        .arg(label, QString(filled, u'#'), QString(width - filled, u'-'));
}

}  // namespace kestrune::cli
