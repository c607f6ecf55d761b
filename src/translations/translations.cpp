// Text lookup by catalogue key, language detection and the language tables read from data files.
#include "translations/translations.h"

#include "base/hidden_process.h"
#include "base/resource_directory.h"
#include "base/settings_store.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <algorithm>

namespace kestrune {

namespace {

// Turns a catalogue key into a text in the language in force. A lookup through tr first asks for
// the language code (override, then stored choice, then the detected system language), then
// searches that language's table and the English one, and finally fills the placeholders. The
// tables come from JSON files that a small strict parser reads, one file per language. Loaded
// tables, the detected language, the override and the data folder live in one shared state object;
// the tables and the detection are computed on first use and kept until the data root is changed.
constexpr int PROBE_LIMIT_MS = 1000;

struct LanguageState {
    QString data_root;      // empty: the resource directory
    QString override_code;  // empty: no override
    // Without a value the tables have not been loaded yet. A registry that holds no table still
    // counts as loaded, so a missing folder is not searched again at each lookup.
    std::optional<TranslationRegistry> registry;
    // The result of detection, kept apart from the override and the stored choice so that those
    // can change without a new probe.
    std::optional<QString> system_language;
};

// The object is built at the first call, so it is ready even for code that runs during static
// initialisation. Callers get a reference and change the one shared instance.
LanguageState& state() {
    static LanguageState instance;
    return instance;
}

const QRegularExpression& placeholder_pattern() {
    // Group 1 is the name without its braces. Only ASCII letters, digits and underscores count, so
    // "{}" and "{a b}" are ordinary text.
    static const QRegularExpression pattern(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    return pattern;
}

// A reader for exactly one flat JSON object of strings. Qt's own JSON object sorts its keys,
// and the tables must keep the order in which their file lists them.
class FlatObjectReader {
public:
    explicit FlatObjectReader(const QString& text) : _text(text) {}

    // Good for one call per reader, since the position is never set back to the start. The
    // caller's `error` is written only on failure and left as it was on success.
    std::optional<TextTable> read(QString* error) {
        std::optional<TextTable> table = read_object();
        if (!table && error != nullptr) {
            *error = _error;
        }
        return table;
    }

private:
    // Moves through the text once, from left to right, and gives up at the first mismatch, so a
    // half-read table never gets out. An empty object is accepted and gives an empty table.
    std::optional<TextTable> read_object() {
        TextTable table;
        skip_space();
        if (!take(u'{')) {
            return fail(QStringLiteral("expected '{'"));
        }
        skip_space();
        if (!take(u'}')) {
            for (;;) {
                // After a comma the loop comes back here and demands another key, so a trailing
                // comma as in {"a":"b",} is an error.
                skip_space();
                std::optional<QString> key = read_string();
                if (!key) {
                    return fail(QStringLiteral("expected a key in double quotes"));
                }
                skip_space();
                if (!take(u':')) {
                    return fail(QStringLiteral("expected ':' after \"%1\"").arg(*key));
                }
                skip_space();
                std::optional<QString> value = read_string();
                if (!value) {
                    return fail(QStringLiteral("the value of \"%1\" is not a text").arg(*key));
                }
                if (table.texts.contains(*key)) {
                    return fail(QStringLiteral("\"%1\" is written twice").arg(*key));
                }
                table.keys.append(*key);
                table.texts.insert(*key, *value);
                skip_space();
                if (take(u'}')) {
                    break;
                }
                if (!take(u',')) {
                    return fail(QStringLiteral("expected ',' or '}' after \"%1\"").arg(*key));
                }
            }
        }
        skip_space();
        // Only blanks may follow the closing brace; a second object or stray text makes the whole
        // file fail.
        if (_pos != _text.size()) {
            return fail(QStringLiteral("text after the object"));
        }
        return table;
    }

    // Returns the decoded content without its quotes. When the opening quote is missing nothing is
    // consumed; on other failures the position stays where reading stopped, and fail derives its
    // line number from that.
    std::optional<QString> read_string() {
        if (!take(u'"')) {
            return std::nullopt;
        }
        QString result;
        while (_pos < _text.size()) {
            const QChar c = _text.at(_pos++);
            if (c == u'"') {
                if (!result.isValidUtf16()) {
                    return std::nullopt;
                }
                return result;
            }
            // Raw control characters, line breaks and tabs among them, must be written as escapes,
            // as JSON demands.
            if (c.unicode() < 0x20) {
                return std::nullopt;
            }
            if (c != u'\\') {
                result.append(c);
                continue;
            }
            if (_pos >= _text.size()) {
                return std::nullopt;
            }
            switch (_text.at(_pos++).unicode()) {
            case u'"':
                result.append(u'"');
                break;
            case u'\\':
                result.append(u'\\');
                break;
            case u'/':
                result.append(u'/');
                break;
            case u'b':
                result.append(u'\b');
                break;
            case u'f':
                result.append(u'\f');
                break;
            case u'n':
                result.append(u'\n');
                break;
            case u'r':
                result.append(u'\r');
                break;
            case u't':
                result.append(u'\t');
                break;
            case u'u': {
                const QString digits = _text.mid(_pos, 4);
                // Near the end of the text mid returns fewer than four characters, which the size
                // test catches. The digits are tested by hand because toUInt reports failure as 0,
                // which would put a null character into the text. "00e9" passes and becomes é.
                if (digits.size() != 4 || !std::all_of(digits.cbegin(), digits.cend(), [](QChar d) {
                        return (d >= u'0' && d <= u'9') || (d >= u'a' && d <= u'f') ||
                               (d >= u'A' && d <= u'F');
                    })) {
                    return std::nullopt;
                }
                _pos += 4;
                result.append(QChar(static_cast<char16_t>(digits.toUInt(nullptr, 16))));
                break;
            }
            default:
                return std::nullopt;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    void skip_space() {
        while (_pos < _text.size() && (_text.at(_pos) == u' ' || _text.at(_pos) == u'\n' ||
                                       _text.at(_pos) == u'\r' || _text.at(_pos) == u'\t')) {
            ++_pos;
        }
    }

    // Advances only on a match, so a caller can try one character and then another at the same
    // place, as read_object does with '}' and ','.
    bool take(char16_t c) {
        if (_pos < _text.size() && _text.at(_pos) == c) {
            ++_pos;
            return true;
        }
        return false;
    }

    std::nullopt_t fail(const QString& why) {
        const qsizetype line = _text.left(_pos).count(u'\n') + 1;
        _error = QStringLiteral("line %1: %2").arg(line).arg(why);
        return std::nullopt;
    }

    // Held by reference: the string must outlive the reader. read_text_table keeps it in a local
    // variable for the whole parse.
    const QString& _text;
    qsizetype _pos = 0;
    QString _error;
};

QString table_file_path(const QString& kind, const QString& code) {
    // QDir::filePath returns an absolute name unchanged and does not resolve "..", so a code from
    // outside has to pass is_plain_code first.
    return QDir(language_data_directory(kind)).filePath(code + QStringLiteral(".json"));
}

// A code names a file in the folder, never a path elsewhere.
bool is_plain_code(const QString& code) {
    // Refusing a leading dot rules out "..", and the backslash is refused because Windows takes it
    // as a separator.
    return !code.isEmpty() && !code.startsWith(u'.') && !code.contains(u'/') &&
           !code.contains(u'\\');
}

// Works in two passes: the first makes sure each placeholder has a value, so a text is never half
// filled; the second builds the result. It scans only the original text, so a value that itself
// contains "{version}" is inserted as it is and not expanded again.
QString fill_placeholders(const QString& text, const QVariantHash& values) {
    for (const QString& name : placeholder_names(text)) {
        if (!values.contains(name)) {
            return text;
        }
    }
    QString filled;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = placeholder_pattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Copies the stretch between the previous placeholder and this one. For "v{version}!" with
        // "2" this adds "v", the next line adds "2", and `last` becomes 10, so the tail after the
        // loop is "!".
        filled += QStringView(text).mid(last, match.capturedStart() - last);
        filled += values.value(match.captured(1)).toString();
        last = match.capturedEnd();
    }
    filled += QStringView(text).mid(last);
    return filled;
}

// Gives an empty string for languages without a case. English is one of them, so an English locale
// does not end detection; detect_system_language goes on to its next source.
QString code_for_qt_locale(const QLocale& locale) {
    switch (locale.language()) {
    case QLocale::German:
        return QStringLiteral("de");
    case QLocale::French:
        return QStringLiteral("fr");
    case QLocale::Spanish:
        return QStringLiteral("es");
    case QLocale::Italian:
        return QStringLiteral("it");
    case QLocale::Dutch:
        return QStringLiteral("nl");
    // The territory is ignored. Detection therefore yields "pt" and never "pt-PT", which takes a
    // stored choice or an override.
    case QLocale::Portuguese:
        return QStringLiteral("pt");
    case QLocale::Swedish:
        return QStringLiteral("sv");
    case QLocale::Danish:
        return QStringLiteral("da");
    case QLocale::Finnish:
        return QStringLiteral("fi");
    case QLocale::Polish:
        return QStringLiteral("pl");
    case QLocale::Czech:
        return QStringLiteral("cs");
    case QLocale::Hungarian:
        return QStringLiteral("hu");
    case QLocale::Arabic:
        return QStringLiteral("ar");
    case QLocale::Greek:
        return QStringLiteral("el");
    case QLocale::Hindi:
        return QStringLiteral("hi");
    case QLocale::Indonesian:
        return QStringLiteral("id");
    case QLocale::Japanese:
        return QStringLiteral("ja");
    case QLocale::Korean:
        return QStringLiteral("ko");
    case QLocale::NorwegianBokmal:
        return QStringLiteral("nb");
    case QLocale::Russian:
        return QStringLiteral("ru");
    case QLocale::Turkish:
        return QStringLiteral("tr");
    case QLocale::Vietnamese:
        return QStringLiteral("vi");
    case QLocale::Chinese:
        // Chinese is split by script, not by territory; any script other than traditional counts
        // as simplified.
        return locale.script() == QLocale::TraditionalHanScript ? QStringLiteral("zh-Hant")
                                                                : QStringLiteral("zh-Hans");
    default:
        return {};
    }
}

}  // namespace

std::optional<TextTable> read_text_table(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error != nullptr) {
            *error = file.errorString();
        }
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder converts only when its result is turned into a QString, so hasError below means
    // something only after this statement. Without that check, invalid bytes would pass as
    // replacement characters.
    const QString text = decoder(file.readAll());
    if (decoder.hasError()) {
        if (error != nullptr) {
            *error = QStringLiteral("not valid UTF-8");
        }
        return std::nullopt;
    }
    return FlatObjectReader(text).read(error);
}

QString language_data_directory(const QString& kind) {
    const QString& root = state().data_root;
    return root.isEmpty() ? resource_path(kind) : QDir(root).filePath(kind);
}

void set_language_data_root_for_testing(const QString& root) {
    LanguageState& current = state();
    current.data_root = root;
    // Both caches depend on the root: the tables directly, the detected language because detection
    // may ask whether a table file exists. References obtained from TRANSLATIONS() before this
    // call are no longer valid. The override is left alone.
    current.registry.reset();
    current.system_language.reset();
}

// Later calls return the same registry, so files added or edited after the first lookup are not
// noticed.
const TranslationRegistry& TRANSLATIONS() {
    std::optional<TranslationRegistry>& registry = state().registry;
    if (!registry) {
        registry = load_translations();
    }
    return *registry;
}

// Looks at the disk, not at the registry, so it loads nothing. A file that exists but cannot be
// parsed still counts; its language is then in force while tr takes the texts from English.
bool translation_exists(const QString& code) {
    return is_plain_code(code) &&
           QFileInfo(table_file_path(QStringLiteral("translations"), code)).isFile();
}

TranslationRegistry load_translations() {
    TranslationRegistry registry;
    const QDir folder(language_data_directory(QStringLiteral("translations")));
    const QFileInfoList files =
        folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::Readable);
    for (const QFileInfo& file : files) {
        std::optional<TextTable> table = read_text_table(file.filePath());
        if (table) {
            // completeBaseName drops only the last suffix, so "zh-Hans.json" is stored under
            // "zh-Hans". The name must match the language code exactly, including case.
            registry.insert(file.completeBaseName(), std::move(*table));
        }
    }
    return registry;
}

QStringList placeholder_names(const QString& text) {
    QStringList names;
    QRegularExpressionMatchIterator it = placeholder_pattern().globalMatch(text);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        // The list is searched instead of using a set, which keeps the order: "{a}{b}{a}" gives a,
        // b.
        if (!names.contains(name)) {
            names.append(name);
        }
    }
    return names;
}

QString tr(const QString& key, const QVariantHash& values) {
    const QString language = get_system_language();
    const TranslationRegistry& registry = TRANSLATIONS();
    // Points into the registry to avoid copying a table or text; nothing changes the registry
    // before the return.
    const QString* text = nullptr;
    // The fallback works for each key, not just for each language: a key absent from the German
    // table is still found in the English one. When the language is already "en", a missing key is
    // simply searched twice.
    for (const QString& code : {language, QStringLiteral("en")}) {
        const auto table = registry.constFind(code);
        if (table != registry.cend()) {
            const auto found = table->texts.constFind(key);
            if (found != table->texts.cend()) {
                text = &*found;
                break;
            }
        }
    }
    if (text == nullptr) {
        return key;
    }
    return values.isEmpty() ? *text : fill_placeholders(*text, values);
}

QString get_system_language() {
    // The override is returned without checking for a table, and the settings are not read at all
    // while it is set.
    if (!state().override_code.isEmpty()) {
        return state().override_code;
    }
    // Read at every call, so a choice stored by the preferences takes effect at the next lookup.
    return language_for_choice(settings_string(*get_settings(), QStringLiteral("user_language")));
}

QString language_for_choice(const QString& stored_choice) {
    // The word "system" is sorted out before the file test, so a table file of that name could not
    // be chosen. A stored code whose file has gone falls through to the detected language.
    if (!stored_choice.isEmpty() && stored_choice != u"system" &&
        translation_exists(stored_choice)) {
        return stored_choice;
    }
    return system_language();
}

void set_language_override(const QString& code) {
    state().override_code = code;
}

QString detect_system_language(const SystemLanguageSources& sources,
                               const std::function<bool(const QString&)>& table_exists) {
    // Codes from Qt's locale and from the probe are returned without consulting table_exists; only
    // the process locale has to pass it.
    const QString from_locale = code_for_qt_locale(sources.system_locale);
    if (!from_locale.isEmpty()) {
        return from_locale;
    }
    if (sources.preferred_languages) {
        if (const std::optional<QString> output = sources.preferred_languages()) {
            // The probe lists every preferred language; any of them may carry the match.
            const QString listed = output->trimmed().toLower();
            // Codes are tried in the order of this array against the lower-cased output, so a list
            // with "it-IT" before "fr-FR" gives "fr".
            for (const char* code : {"de", "fr", "es", "it"}) {
                if (listed.contains(QLatin1String(code))) {
                    return QString::fromLatin1(code);
                }
            }
        }
    }
    if (sources.process_locale_name) {
        const QString name = sources.process_locale_name();
        if (!name.isEmpty()) {
            // Cuts off territory and encoding: "de_DE.UTF-8" becomes "de".
            const QString code = name.left(2).toLower();
            if (table_exists(code)) {
                return code;
            }
        }
    }
    return QStringLiteral("en");
}

QString system_language() {
    // The probe can take up to a second, and a retranslation makes dozens of lookups in a row,
    // so the system's part of the answer is computed once per process.
    std::optional<QString>& cached = state().system_language;
    if (!cached) {
        // The probe and the environment lookup are handed over as functions, not results, so no
        // process is started when Qt's locale already settles the answer.
        const SystemLanguageSources sources{QLocale::system(), run_preferred_languages_probe,
                                            read_process_locale_name};
        cached = detect_system_language(sources, translation_exists);
    }
    return *cached;
}

std::optional<QString> run_preferred_languages_probe() {
    // Only macOS has this program; elsewhere the probe ends here, without starting anything.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("defaults"));
    if (program.isEmpty()) {
        return std::nullopt;
    }
    QProcess process;
    apply_hidden_process_settings(process);
    // Keeps error output out of the text that is searched for language codes.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // One deadline covers both waits: if starting takes 300 ms, 700 ms remain for finishing.
    const QDeadlineTimer deadline(PROBE_LIMIT_MS);
    process.start(program,
                  {QStringLiteral("read"), QStringLiteral("-g"), QStringLiteral("AppleLanguages")});
    if (!process.waitForStarted(static_cast<int>(deadline.remainingTime())) ||
        !process.waitForFinished(static_cast<int>(deadline.remainingTime()))) {
        process.kill();
        // Lets the killed process end before the QProcess object is destroyed. This wait has Qt's
        // own default limit and is not part of the deadline above.
        process.waitForFinished();
        return std::nullopt;
    }
    // The exit code is meaningful only after a normal exit, so the status is tested first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString read_process_locale_name() {
    // The order is the precedence: LC_ALL beats LC_MESSAGES, which beats LANG. A variable set to
    // an empty string counts as not set.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (value.isEmpty()) {
            continue;
        }
        // The first variable that is set decides, as in the C library; "C" names no language.
        if (value == u"C" || value == u"POSIX" || value.startsWith(u"C.")) {
            // Stops here instead of trying the next variable: LC_ALL=C with LANG=de_DE gives an
            // empty name, and detection then ends at "en".
            return {};
        }
        return value;
    }
    return QLocale::system().name();
}

}  // namespace kestrune
