// Path intake: normalising, following links and aliases, classifying and sorting dropped paths.
#include "workflow/path_resolve.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;

namespace {

// Aliases for a system that has none: a file named "*.alias" holding its target's path (an
// empty file cannot be resolved).
AliasLayer fake_aliases() {
    // The first function tells whether a path is an alias, the second where it leads, or nullopt
    // if that cannot be found out. The file must exist, so a missing path that merely ends in
    // .alias is no alias.
    return {
        [](const QString& path) { return path.endsWith(".alias") && QFile::exists(path); },
        [](const QString& path) -> std::optional<QString> {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.size() == 0) {
                return std::nullopt;
            }
            // The whole content is the path, untrimmed: a line end in the file would become part
            // of the name.
            return QString::fromUtf8(file.readAll());
        },
    };
}

}  // namespace

// QTest calls init() before and cleanup() after each test function, and for each row of a data
// table as well. Every run therefore starts in an empty folder of its own, and files made by one
// are not there for the next.
class TestPathResolve : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void trust_selected_path_normalises_data();
    void trust_selected_path_normalises();
    void xlsx_by_name_and_hover_targets();
    void symbolic_links_resolve_to_their_final_target();
    void aliases_stop_at_the_hop_limit_and_at_cycles();
    void classify_path_data();
    void classify_path();
    void dropped_sets_are_sorted();
    void workbook_dialog_title_by_mode();

private:
    // A file or folder under the test's folder; returns its path.
    QString make_file(const QString& name, const QByteArray& content = "x");
    QString make_folder(const QString& name);
    QString make_link(const QString& name, const QString& target);

    // Held by pointer so that init() can put a new folder in its place; the former one is then
    // deleted from disk with its contents.
    std::unique_ptr<QTemporaryDir> _dir;
};

QString TestPathResolve::make_file(const QString& name, const QByteArray& content) {
    const QString path = _dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        // QVERIFY can only leave a void function, so a helper that returns a path ends the whole
        // program when the file cannot be made.
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

// The returned path may still lead through a link above the temporary folder. Tests that compare
// it with a resolved link therefore take its canonicalPath() first.
QString TestPathResolve::make_folder(const QString& name) {
    QDir(_dir->path()).mkpath(name);
    return _dir->filePath(name);
}

QString TestPathResolve::make_link(const QString& name, const QString& target) {
    const QString path = _dir->filePath(name);
    // The existing path comes first, the new link second. The target need not exist, which the
    // dangling links and the loops rely on.
    if (!QFile::link(target, path)) {
        qFatal("cannot link %s", qPrintable(path));
    }
    return path;
}

void TestPathResolve::init() {
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    // The temporary folder may itself sit behind a link (/tmp on some systems).
    QVERIFY(QDir::setCurrent(_dir->path()));
}

// Also runs after a failed test, so the fake aliases never stay set for the next one.
void TestPathResolve::cleanup() {
    set_alias_layer_for_testing({});
}

void TestPathResolve::trust_selected_path_normalises_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    const QString home = QDir::homePath();
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("home") << "~" << home;
    QTest::newRow("home-relative with ..") << "~/Photos/../List.xlsx" << home + "/List.xlsx";
    QTest::newRow("redundant separators and dots") << "/data//photos/./2024/"
                                                   << "/data/photos/2024";
    // The {cwd} marker is filled in by the test itself. QTest builds this table before init() has
    // changed the current folder, so a path taken here would be the wrong one.
    QTest::newRow("relative made absolute") << "a/b.xlsx"
                                            << "{cwd}/a/b.xlsx";
    // The input spells the accent as e followed by U+0301; the expected path has the single
    // character U+00E9.
    QTest::newRow("decomposed accent becomes NFC")
        << QString("/data/Cafe\u0301.xlsx") << QString("/data/Caf\u00e9.xlsx");
    QTest::newRow("tilde inside a name stays") << "/data/~old"
                                               << "/data/~old";
}

void TestPathResolve::trust_selected_path_normalises() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // currentPath() is asked for instead of using _dir->path(), because the two differ when the
    // temporary folder sits behind a link.
    expected.replace("{cwd}", QDir::currentPath());
    QCOMPARE(trust_selected_path(input), expected);
    // The same path given as bytes in the file system's encoding must end up the same.
    QCOMPARE(trust_selected_path(QFile::encodeName(input)), expected);
}

void TestPathResolve::xlsx_by_name_and_hover_targets() {
    QVERIFY(looks_like_xlsx("/nowhere/List.XLSX"));
    // A separator at the end does not stop a path from counting as a workbook here, and as no such
    // file is made, the name alone decides.
    QVERIFY(looks_like_xlsx("~/List.xlsx/"));
    QVERIFY(!looks_like_xlsx("/nowhere/List.xls"));
    QVERIFY(!looks_like_xlsx("/nowhere/List.xlsx.pdf"));
    QVERIFY(!looks_like_xlsx(""));

    const auto targets = [](const QStringList& paths) {
        const HoverTargets t = hover_targets(paths);
        return QPair<bool, bool>(t.has_other, t.has_xlsx);
    };
    using Lit = QPair<bool, bool>;
    QCOMPARE(targets({"/a/List.xlsx"}), Lit(false, true));
    QCOMPARE(targets({"/a/Photos"}), Lit(true, false));
    QCOMPARE(targets({"/a/Photos/"}), Lit(false, false));  // ends in a separator: no zone
    QCOMPARE(targets({"/a/Photos", "/b/LIST.XLSX"}), Lit(true, true));
    QCOMPARE(targets({}), Lit(false, false));
}

void TestPathResolve::symbolic_links_resolve_to_their_final_target() {
    // Resolving a link yields the real location, so the expected folder has to be canonical too,
    // or the comparison would fail wherever the temporary folder is reached through a link.
    const QString folder = QDir(make_folder("Photos")).canonicalPath();
    const QString link = make_link("photos_link", folder);
    const QString chain = make_link("chain", link);
    QCOMPARE(resolve_user_path(link), folder);
    // A whole chain of links is one hop: even a single hop reaches the end.
    QCOMPARE(resolve_user_path(chain, 1), folder);
    QCOMPARE(resolve_user_path(folder), folder);

    // A dangling link ends at its missing target; a loop of links ends without hanging.
    const QString dangling = make_link("dangling", _dir->filePath("gone/List.xlsx"));
    // Only the end is compared, since the part before it may or may not have its own links
    // resolved.
    QVERIFY(resolve_user_path(dangling).endsWith("/gone/List.xlsx"));
    make_link("loop_a", _dir->filePath("loop_b"));
    make_link("loop_b", _dir->filePath("loop_a"));
    // A loop has no final target, so nothing more is asked than that the call returns and gives
    // some path.
    QVERIFY(!resolve_user_path(_dir->filePath("loop_a")).isEmpty());

    // A missing plain path is only normalised.
    QCOMPARE(resolve_user_path(_dir->filePath("none/../x.jpg")), _dir->filePath("x.jpg"));
}

void TestPathResolve::aliases_stop_at_the_hop_limit_and_at_cycles() {
    set_alias_layer_for_testing(fake_aliases());
    // a0.alias -> a1.alias -> ... -> a11.alias -> Target folder
    const QString target = make_folder("Target");
    // Must be larger than MAX_ALIAS_HOPS. The full resolution below is expected to stop at the
    // alias with that number, and only a0 to a11 exist.
    constexpr int CHAIN = 12;
    for (int i = 0; i < CHAIN; ++i) {
        const QString next =
            i + 1 < CHAIN ? _dir->filePath(QString("a%1.alias").arg(i + 1)) : target;
        make_file(QString("a%1.alias").arg(i), next.toUtf8());
    }
    const QString first = _dir->filePath("a0.alias");
    QCOMPARE(resolve_user_path(first), _dir->filePath(QString("a%1.alias").arg(MAX_ALIAS_HOPS)));
    QCOMPARE(resolve_user_path(first, 3), _dir->filePath("a3.alias"));
    QCOMPARE(resolve_user_path(first, 0), _dir->filePath("a1.alias"));  // at least one hop
    // From a9 the way is a10, a11, Target: three hops, so the end is reached before the limit.
    QCOMPARE(resolve_user_path(_dir->filePath("a9.alias")), target);

    make_file("x.alias", _dir->filePath("y.alias").toUtf8());
    make_file("y.alias", _dir->filePath("x.alias").toUtf8());
    // x leads to y and y back to x, and the result is the path where the walk began.
    QCOMPARE(resolve_user_path(_dir->filePath("x.alias")), _dir->filePath("x.alias"));

    // Resolution to NFC: an alias naming a decomposed target.
    const QString cafe = make_folder(QString("Caf\u00e9"));
    // The folder is made with the composed name, while the alias holds e followed by U+0301. The
    // result has to be the composed form.
    make_file("nfd.alias", (_dir->path() + QString("/Cafe\u0301")).toUtf8());
    QCOMPARE(resolve_user_path(_dir->filePath("nfd.alias")), cafe);
}

// The names refer to files that classify_path creates anew for each row, so a new row usually
// needs its file added there. The exception is nothing.jpg, which must not exist.
void TestPathResolve::classify_path_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("folder") << "Photos"
                            << "folder";
    QTest::newRow("workbook") << "List.XLSX"
                              << "excel";
    QTest::newRow("picture") << "img.JPG"
                             << "media";
    QTest::newRow("movie") << "clip.mov"
                           << "media";
    QTest::newRow("pdf counts as text") << "notes.pdf"
                                        << "text";
    QTest::newRow("other file") << "data.bin"
                                << "other";
    QTest::newRow("missing") << "nothing.jpg"
                             << "missing";
    QTest::newRow("Finder clutter") << ".DS_Store"
                                    << "skip";
    // By its suffix this would be a picture; the ._ prefix has to be looked at first.
    QTest::newRow("AppleDouble file") << "._img.jpg"
                                      << "skip";
    QTest::newRow("archive clutter folder") << "__MACOSX"
                                            << "skip";
    QTest::newRow("link to folder") << "link_folder"
                                    << "folder";
    QTest::newRow("link to workbook") << "link_book"
                                      << "excel";
    QTest::newRow("dangling link") << "link_dangling"
                                   << "missing";
    // Unlike a dangling link, which counts as missing, a loop ends on something that is still a
    // link and is reported as an unresolved alias.
    QTest::newRow("loop of links") << "loop_a"
                                   << "alias";
    QTest::newRow("alias to folder") << "folder.alias"
                                     << "folder";
    QTest::newRow("alias to picture") << "picture.alias"
                                      << "media";
    QTest::newRow("alias to itself") << "self.alias"
                                     << "alias";
    QTest::newRow("alias that cannot be resolved") << "broken.alias"
                                                   << "alias";
}

void TestPathResolve::classify_path() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    set_alias_layer_for_testing(fake_aliases());
    const QString photos = make_folder("Photos");
    const QString book = make_file("List.XLSX");
    const QString picture = make_file("img.JPG");
    make_file("clip.mov");
    make_file("notes.pdf");
    make_file("data.bin");
    make_file(".DS_Store");
    make_file("._img.jpg");
    make_folder("__MACOSX");
    make_link("link_folder", photos);
    make_link("link_book", book);
    make_link("link_dangling", _dir->filePath("gone"));
    make_link("loop_a", _dir->filePath("loop_b"));
    make_link("loop_b", _dir->filePath("loop_a"));
    make_file("folder.alias", photos.toUtf8());
    make_file("picture.alias", picture.toUtf8());
    make_file("self.alias", _dir->filePath("self.alias").toUtf8());
    // The empty content is passed on purpose: the default "x" would give the alias a target, and
    // only an empty file makes the fake layer return nullopt.
    make_file("broken.alias", "");

    // The namespace is needed because inside this class the plain name means the test function,
    // which hides the free function.
    QCOMPARE(path_class_name(kestrune::classify_path(_dir->filePath(name))), expected);
}

void TestPathResolve::dropped_sets_are_sorted() {
    set_alias_layer_for_testing(fake_aliases());
    const QString photos = QDir(make_folder("Photos")).canonicalPath();
    const QString trips = QDir(make_folder("Trips")).canonicalPath();
    const QString list = make_file("List.xlsx");
    const QString pdf = make_file("notes.pdf");
    const QString clutter = make_file(".DS_Store");
    const QString link = make_link("to_trips", trips);
    const QString book_link = make_link("book_link", list);  // no .xlsx in its own name
    const QString dangling = make_link("dangling", _dir->filePath("gone"));
    const QString alias = make_file("photos.alias", photos.toUtf8());

    DroppedPaths sorted = sort_dropped_paths({photos, list, _dir->filePath("Second.xlsx")});
    QCOMPARE(sorted.folders, QStringList{photos});
    // Workbooks by name only, in drag order, missing or not.
    QCOMPARE(sorted.workbooks, (QStringList{list, _dir->filePath("Second.xlsx")}));
    QVERIFY(!sorted.only_unsupported());

    // Both a link and an alias are replaced by the folder they lead to, and the result keeps the
    // drag order.
    sorted = sort_dropped_paths({link, alias});
    QCOMPARE(sorted.folders, (QStringList{trips, photos}));

    sorted = sort_dropped_paths({pdf});
    QCOMPARE(sorted.others, QStringList{pdf});
    QVERIFY(sorted.only_unsupported());
    QVERIFY(sort_dropped_paths({clutter}).only_unsupported());
    // Its target is a workbook, and classify_path would say excel for such a link, but sorting
    // goes by the dropped name, which lacks the .xlsx suffix.
    QVERIFY(sort_dropped_paths({book_link}).only_unsupported());

    // Neither a folder nor a file: passed over without a warning.
    sorted = sort_dropped_paths({dangling, _dir->filePath("missing.jpg")});
    QVERIFY(sorted.folders.isEmpty() && sorted.workbooks.isEmpty() && sorted.others.isEmpty());
    // Three empty lists are not enough for the warning: something unsupported must really have
    // been dropped.
    QVERIFY(!sorted.only_unsupported());

    // Other files beside a folder are simply ignored.
    QVERIFY(!sort_dropped_paths({pdf, photos}).only_unsupported());
}

void TestPathResolve::workbook_dialog_title_by_mode() {
    const auto key = [](const QString& mode, const QString& scope) {
        return excel_dialog_title_key(workflow_mode_from_name(mode), scope);
    };
    QCOMPARE(key("apply", "custom"), QString("dialog_choose_file_apply"));
    // Only here does the scope change the outcome: a new workbook with a custom scope asks for a
    // template, with scope all for a file to append to.
    QCOMPARE(key("new", "custom"), QString("dialog_choose_file_template"));
    QCOMPARE(key("new", "all"), QString("dialog_choose_file_append"));
    QCOMPARE(key("append", "custom"), QString("dialog_choose_file_append"));
    // An empty mode name gives the same title as new.
    QCOMPARE(key("", "custom"), QString("dialog_choose_file_template"));
}

// Starts a QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestPathResolve)
#include "test_path_resolve.moc"
