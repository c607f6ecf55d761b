// The guard against overwriting a workbook that another program changed during a run.
#include "support/test_support.h"
#include "workbook/destination_guard.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/types.h>
#include <utime.h>

using namespace kestrune;

namespace {

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestDestinationGuard : public QObject {
    Q_OBJECT

private slots:
    void destination_guard_sees_changes();
};

void TestDestinationGuard::destination_guard_sees_changes() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString book = dir.filePath("book.xlsx");
    const QString staged = dir.filePath("staged.xlsx");
    QVERIFY(test::write_file(book, "first version"));
    const DestinationSnapshot seen = take_destination_snapshot(book);
    QVERIFY(seen.exists);
    QVERIFY(destination_unchanged(seen, book));

    // Same size, another time: a save by another program that happened to keep the length.
    QVERIFY(test::write_file(book, "other version"));
    struct utimbuf times {};
    times.actime = times.modtime = 1'000'000'000;
    QCOMPARE(::utime(QFile::encodeName(book).constData(), &times), 0);
    QVERIFY(!destination_unchanged(seen, book));

    QVERIFY(test::write_file(staged, "new content"));
    QVERIFY_THROWS_EXCEPTION(DestinationChangedError,
                             replace_destination_if_unchanged(staged, book, seen));
    QCOMPARE(file_bytes(book), QByteArray("other version"));
    QVERIFY(QFile::exists(staged));

    replace_destination_if_unchanged(staged, book, take_destination_snapshot(book));
    QCOMPARE(file_bytes(book), QByteArray("new content"));
    QVERIFY(!QFile::exists(staged));
    // A destination that has gone since counts as changed too.
    const DestinationSnapshot present = take_destination_snapshot(book);
    QVERIFY(QFile::remove(book));
    QVERIFY(!destination_unchanged(present, book));
    QVERIFY(!take_destination_snapshot(book).exists);
}

QTEST_GUILESS_MAIN(TestDestinationGuard)
#include "test_destination_guard.moc"
