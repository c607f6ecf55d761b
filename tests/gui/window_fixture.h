// What the main window tests share: a window with scripted dialogs, photos made on the spot, a
// private temporary folder and readers for the workbooks the window writes.
#pragma once

#include "base/settings_store.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"
#include "support/xlsx_oracles.h"
#include "translations/translations.h"
#include "window/file_read_app.h"
#include "window/file_read_app_driver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace kestrune::test {

// The window with its dialogs answered by a script and its file showing recorded.
struct WindowUnderTest {
    std::unique_ptr<FileReadApp> window;
    ScriptedDialogs* dialogs = nullptr;
    QStringList revealed;

    WindowUnderTest() {
        window = std::make_unique<FileReadApp>();
        auto seam = std::make_unique<ScriptedDialogs>();
        dialogs = seam.get();
        window->set_dialog_seam(std::move(seam));
        window->reveal_file = [this](const QString& path) { revealed.append(path); };
        window->reveal_delay_ms = 0;
    }
    FileReadApp* operator->() const { return window.get(); }

    // The titles and texts of the message boxes shown so far.
    QStringList message_texts() const {
        QStringList texts;
        for (const Asked& asked : dialogs->messages()) {
            texts.append(asked.text);
        }
        return texts;
    }
    // The window's internal steps and state, for what a test cannot do through its widgets.
    FileReadAppDriver driver() const { return FileReadAppDriver(*window); }
    bool idle() const {
        return !driver().is_processing() && driver().save_phase() == SavePhase::none;
    }
};

inline QString text_of(const char* key) {
    return kestrune::tr(QString::fromLatin1(key));
}

// Every store key back to its default, so no test sees another's choices.
inline void reset_settings() {
    const auto settings = get_settings();
    settings->clear();
    settings->sync();
}

// JPEG photos with a city and a title that both built-in templates and custom ones can hold.
inline QStringList make_photos(const QString& folder, int count, const QString& prefix = "photo") {
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("%1_%2.jpg").arg(prefix).arg(i));
        if (!make_image(path)) {
            return {};
        }
        paths.append(path);
    }
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                          QStringLiteral("-IPTC:City=Berlin"),
                          QStringLiteral("-XMP-dc:Title=Harbour")};
    arguments.append(paths);
    if (run_exiftool(arguments) != 0) {
        return {};
    }
    return paths;
}

inline QByteArray file_digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The first sheet of a dump: its header row and the number of rows below it.
struct SheetSummary {
    QStringList headers;
    int data_rows = 0;
    QJsonObject cells;
    QString cell(const QString& reference) const {
        return cells.value(reference).toObject().value(u"value").toVariant().toString();
    }
    // The column letter of a header, empty when there is none.
    QString column_of(const QString& header) const {
        const QRegularExpression first_row(QStringLiteral("^([A-Z]+)1$"));
        for (auto it = cells.begin(); it != cells.end(); ++it) {
            const auto match = first_row.match(it.key());
            if (match.hasMatch() && it.value().toObject().value(u"value").toString() == header) {
                return match.captured(1);
            }
        }
        return {};
    }
};

inline SheetSummary summarize_first_sheet(const QString& workbook) {
    SheetSummary summary;
    const QJsonObject dump = openpyxl_dump(workbook);
    const QJsonObject sheet = dump.value(u"sheets").toArray().first().toObject();
    summary.cells = sheet.value(u"cells").toObject();
    const QRegularExpression reference(QStringLiteral("^([A-Z]+)([0-9]+)$"));
    QMap<QString, QString> first_row;
    int last_row = 1;
    for (auto it = summary.cells.begin(); it != summary.cells.end(); ++it) {
        const auto match = reference.match(it.key());
        const int row = match.captured(2).toInt();
        last_row = std::max(last_row, row);
        if (row == 1) {
            // Column letters sorted by length, then alphabetically: A..Z, AA..
            const QString letters = match.captured(1);
            first_row.insert(QString(3 - letters.size(), u' ') + letters,
                             it.value().toObject().value(u"value").toString());
        }
    }
    summary.headers = first_row.values();
    summary.data_rows = last_row - 1;
    return summary;
}

// Files the window's save sequence leaves in the temporary folder (staging files and copies).
inline QStringList leftover_temporaries() {
    return QDir(QDir::tempPath())
        .entryList({QStringLiteral(".kstn*")}, QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace kestrune::test
