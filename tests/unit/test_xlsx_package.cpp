// Tests of the zip package: round trips, raw copies that keep compressed bytes, bounded
// inflating against lying or oversized entries, and unreadable files.
#include "xlsx/package.h"
#include "xlsx/part_deflater.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <zlib.h>

using namespace kestrune::xlsx;

namespace {

// Runs a Python script with Debian's interpreter (it has the zipfile module we check with).
QString run_python(const QString& script, const QStringList& arguments = {}) {
    QProcess python;
    // With -c the script is an argument of its own, so the values after it arrive as sys.argv[1]
    // and up. No shell is involved, and paths need no quoting.
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-c"), script} + arguments);
    // A start that fails, a run over 60 seconds and a failed assert in the script all end here.
    // The marker text returned equals no expected output, so the caller's comparison fails, with
    // Python's own message in the log.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning().noquote() << python.readAllStandardError();
        return QStringLiteral("<python failed>");
    }
    // Trimming removes the newline that print adds, so callers can compare with plain "ok".
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// Text that compresses, but not to nothing, and spans several read chunks.
QByteArray sample_text(int lines) {
    // The same line count gives the same bytes, so tests can build the expected text again instead
    // of keeping the first copy alive.
    QByteArray text;
    for (int i = 0; i < lines; ++i) {
        // The numbers look irregular but are repeatable: row 1 holds 7919, row 2 holds 15838 %
        // 10007 = 5831. The product is an int, so the line count has a limit. The largest text
        // here ends at 249999 * 7919 = 1979742081, which still fits in 32 bits.
        text += "<row r=\"" + QByteArray::number(i) + "\"><c><v>" +
                QByteArray::number(i * 7919 % 10007) + "</v></c></row>\n";
    }
    return text;
}

// A one-entry zip whose stated uncompressed size is replaced by `stated_size`, in the local
// header and the central directory alike, so the archive stays consistent.
void write_lying_zip(const QString& path, int real_size, quint32 stated_size) {
    // A raw literal, so the \x escapes reach Python as written. The archive has one entry, which
    // is why looking for the first signature of either kind is enough. The content is seven bytes
    // longer than real_size because of the tags around it.
    const QString script = QStringLiteral(R"(
import sys, zipfile
path, real, stated = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('xl/worksheets/sheet1.xml', b'<a>' + b'x' * real + b'</a>')
data = bytearray(open(path, 'rb').read())
local = data.index(b'PK\x03\x04')
central = data.index(b'PK\x01\x02')
data[local + 22:local + 26] = stated.to_bytes(4, 'little')
data[central + 24:central + 28] = stated.to_bytes(4, 'little')
open(path, 'wb').write(bytes(data))
print('ok')
)");
    // QCOMPARE leaves the enclosing function with a plain return when it fails, so this helper has
    // to return void.
    QCOMPARE(run_python(script, {path, QString::number(real_size), QString::number(stated_size)}),
             QStringLiteral("ok"));
}

}  // namespace

// The tests share one temporary folder, and each works with file names of its own in it, so they
// can run in any order or alone. Most write with PackageWriter and read back with Package; where
// both could share a mistake, Python's zipfile gives a second opinion.
class TestXlsxPackage : public QObject {
    Q_OBJECT

private slots:
    void round_trip_keeps_order_and_bytes();
    void added_entries_are_deflated_without_zip64_extras();
    void crc_of_joined_texts();
    void copy_raw_keeps_compressed_bytes_and_names();
    void read_is_bounded_data();
    void read_is_bounded();
    void unreadable_files_are_refused_data();
    void unreadable_files_are_refused();
    void writer_misuse_fails_cleanly();

private:
    // Lives as long as the test object and deletes the folder with its contents at the end.
    QTemporaryDir _dir;
    // Builds the path and creates nothing, so it also serves for files that are meant to be
    // missing.
    QString file(const QString& name) const { return _dir.filePath(name); }
};

void TestXlsxPackage::round_trip_keeps_order_and_bytes() {
    // Besides a large part, the list holds an entry without any bytes and one whose name and
    // content go beyond ASCII. The order is not alphabetical, so a writer or reader that sorted
    // would be noticed.
    const QList<QPair<QString, QByteArray>> entries{
        {QStringLiteral("[Content_Types].xml"), "<Types/>"},
        {QStringLiteral("xl/worksheets/sheet1.xml"), sample_text(20000)},
        {QStringLiteral("xl/empty.bin"), QByteArray()},
        {QStringLiteral("docProps/app.xml"), "<Properties/>"},
        {QStringLiteral("xl/média/ä.xml"), "<x>ü</x>"},
    };
    {
        PackageWriter writer(file(QStringLiteral("round.zip")));
        for (const auto& [name, bytes] : entries) {
            writer.add(name, bytes);
        }
        // The package is opened after this call, as finish() is what writes the file.
        writer.finish();
    }
    const Package package(file(QStringLiteral("round.zip")));
    QStringList expected_names;
    for (const auto& entry : entries) {
        expected_names.append(entry.first);
    }
    QCOMPARE(package.entry_names(), expected_names);
    QVERIFY(package.has_entry(QStringLiteral("docProps/app.xml")));
    // Names are compared with their letter case: the entry is "docProps", so "docprops" must not
    // be found.
    QVERIFY(!package.has_entry(QStringLiteral("docprops/app.xml")));
    for (const auto& [name, bytes] : entries) {
        QCOMPARE(package.read(name), bytes);
    }

    // The large part arrives in several chunks that join to the whole.
    QByteArray joined;
    int chunks = 0;
    package.read_chunks(QStringLiteral("xl/worksheets/sheet1.xml"),
                        [&](const char* data, qsizetype size) {
                            // The bytes are copied inside the callback, so nothing here relies on
                            // the pointer after the callback returns.
                            joined.append(data, size);
                            ++chunks;
                        });
    // Without this check a reader that delivered the whole part at once would pass, and the
    // joining would not be tested.
    QVERIFY(chunks > 1);
    QCOMPARE(joined, entries[1].second);
}

void TestXlsxPackage::added_entries_are_deflated_without_zip64_extras() {
    {
        PackageWriter writer(file(QStringLiteral("plain.zip")));
        writer.add(QStringLiteral("a.xml"), "<a/>");
        writer.add(QStringLiteral("b.xml"), sample_text(500));
        // Pieces of memory read in turn, across the boundaries of libzip's reads; they must
        // live until the package is finished.
        const QByteArray body = sample_text(40000);
        // The empty view in the middle must add nothing and must not end the part early. The body
        // is declared in the same block as finish(), which keeps it alive long enough.
        writer.add_pieces(QStringLiteral("c.xml"),
                          {QByteArrayView("<c>"), body, QByteArrayView(), QByteArrayView("</c>")});
        // Deflated here, as a new sheet is: a head and a tail around one long stream that is
        // taken once, written on, and taken again.
        PartDeflater rows;
        QByteArray piece = sample_text(30000);
        // The text is moved in, and the byte array handed back is checked to be empty, so nothing
        // of the pushed text is left in it.
        piece = rows.push(std::move(piece));
        QVERIFY(piece.isEmpty());
        // The flag tells whether this text ends the deflate stream. It is false for the head and
        // true for the tail, so the joined pieces form one stream with one end.
        DeflatedText first = deflate_text("<d>", false);
        first.append(rows.flushed());
        first.append(deflate_text("</d>", true));
        for (int i = 0; i < 3; ++i)
            rows.push(sample_text(20000 + i));
        // flushed() returns all that was pushed since the start, not just the new part. The entry
        // d.xml therefore holds the 30000 lines, and e.xml holds the same lines again, followed by
        // the three later texts.
        DeflatedText second = deflate_text("<e>", false);
        second.append(rows.flushed());
        second.append(deflate_text("</e>", true));
        // Large enough to be compressed in two halves on two threads, cut inside a piece.
        const QByteArray large = sample_text(250000);
        // One view repeats the first 1000 bytes of the large text, so two pieces may point into
        // the same memory.
        writer.add_pieces(QStringLiteral("f.xml"),
                          {QByteArrayView("<f>"), large, QByteArrayView(large).first(1000),
                           QByteArrayView("</f>")});
        // The deflated entries are added after f.xml, so the file order is a, b, c, f, d, e, as
        // the list from Python shows below.
        writer.add_deflated(QStringLiteral("d.xml"), std::move(first));
        writer.add_deflated(QStringLiteral("e.xml"), std::move(second));
        writer.finish();
    }
    const Package written(file(QStringLiteral("plain.zip")));
    // The text is built again because the body was local to the block above and is gone.
    QCOMPARE(written.read(QStringLiteral("c.xml")), "<c>" + sample_text(40000) + "</c>");
    QCOMPARE(written.read(QStringLiteral("f.xml")),
             "<f>" + sample_text(250000) + sample_text(250000).first(1000) + "</f>");
    QCOMPARE(written.read(QStringLiteral("d.xml")), "<d>" + sample_text(30000) + "</d>");
    QCOMPARE(written.read(QStringLiteral("e.xml")), "<e>" + sample_text(30000) +
                                                        sample_text(20000) + sample_text(20001) +
                                                        sample_text(20002) + "</e>");
    // An independent reader checks the CRCs and looks for ZIP64 extra blocks (id 1) in the
    // central directory and in each local header.
    const QString script = QStringLiteral(R"(
import sys, zipfile, struct
def extra_ids(extra):
    ids, i = [], 0
    while i + 4 <= len(extra):
        key, size = struct.unpack('<HH', extra[i:i + 4])
        ids.append(key)
        i += 4 + size
    return ids
path = sys.argv[1]
z = zipfile.ZipFile(path)
assert z.testzip() is None
raw = open(path, 'rb').read()
out = []
for info in z.infolist():
    o = info.header_offset
    name_len, extra_len = struct.unpack('<HH', raw[o + 26:o + 30])
    local_extra = raw[o + 30 + name_len:o + 30 + name_len + extra_len]
    zip64 = 1 in extra_ids(info.extra) or 1 in extra_ids(local_extra)
    out.append('%s:%d:%s' % (info.filename, info.compress_type, zip64))
print(' '.join(out))
)");
    // Each item reads name, compression method, ZIP64 block found. Method 8 is deflate, expected
    // even for the four bytes of a.xml. A wrong CRC would trip the assert in the script, and the
    // marker text would come back instead of this list.
    QCOMPARE(run_python(script, {file(QStringLiteral("plain.zip"))}),
             QStringLiteral("a.xml:8:False b.xml:8:False c.xml:8:False f.xml:8:False "
                            "d.xml:8:False e.xml:8:False"));
}

void TestXlsxPackage::crc_of_joined_texts() {
    // The inner call gives zlib's start value. An empty view has a null data pointer, for which
    // crc32 returns that start value, 0, which is also the checksum of no bytes.
    const auto crc_of = [](QByteArrayView text) {
        return quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()),
                             uInt(text.size())));
    };
    const QByteArray a = sample_text(300);
    const QByteArray b = sample_text(7);
    // The length passed is that of the second text: the first checksum has to be moved on by as
    // many bytes as follow it.
    QCOMPARE(combine_crc(crc_of(a), crc_of(b), b.size()), crc_of(a + b));
    QCOMPARE(combine_crc(crc_of(a), crc_of({}), 0), crc_of(a));
    // Beyond what a 32-bit offset holds, moved in steps: the same as zlib's own 64-bit move.
    const qint64 huge = (qint64(1) << 32) + 12345;
    // The two checksums are arbitrary numbers. Combining is arithmetic on them and the length, so
    // a text of 4294979641 bytes does not have to exist.
    QCOMPARE(combine_crc(0x12345678u, 0x9abcdef0u, huge),
             quint32(crc32_combine64(0x12345678u, 0x9abcdef0u, huge)));
}

void TestXlsxPackage::copy_raw_keeps_compressed_bytes_and_names() {
    // Entries compressed in ways our writer never would: stored, and deflated at level 1.
    const QString make = QStringLiteral(R"(
import sys, zipfile
body = ''.join('<c r="A%d"><v>%d</v></c>' % (i, i * i) for i in range(3000)).encode()
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('[Content_Types].xml', b'<Types/>', zipfile.ZIP_DEFLATED, 9)
    z.writestr('xl/media/image1.png', bytes(range(256)) * 8, zipfile.ZIP_STORED)
    z.writestr('xl/worksheets/sheet1.xml', body, zipfile.ZIP_DEFLATED, 1)
    z.writestr('customXml/item (1).xml', b'<x/>', zipfile.ZIP_DEFLATED, 9)
print('ok')
)");
    const QString source_path = file(QStringLiteral("source.zip"));
    const QString copy_path = file(QStringLiteral("copy.zip"));
    QCOMPARE(run_python(make, {source_path}), QStringLiteral("ok"));
    // Declared outside the block so that the content read from the source can be compared with the
    // copy after the source object is gone.
    QByteArray sheet;
    {
        PackageWriter writer(copy_path);
        {
            // The writer keeps the source readable after the Package object is gone.
            const Package source(source_path);
            sheet = source.read(QStringLiteral("xl/worksheets/sheet1.xml"));
            writer.copy_raw(source, QStringLiteral("[Content_Types].xml"));
            // A newly compressed entry between the raw copies shows that both kinds can be mixed
            // and that the order of the calls is kept.
            writer.add(QStringLiteral("xl/new.xml"), "<new/>");
            writer.copy_raw(source, QStringLiteral("xl/worksheets/sheet1.xml"));
            // The source has the image before the sheet. Copying them the other way round shows
            // that the order comes from the writer's calls and not from the source.
            writer.copy_raw(source, QStringLiteral("xl/media/image1.png"));
            writer.copy_raw(source, QStringLiteral("customXml/item (1).xml"));
        }
        // Runs after the Package has been destroyed, so the raw bytes must still be reachable at
        // this point.
        writer.finish();
    }
    const Package copy(copy_path);
    QCOMPARE(copy.entry_names(),
             QStringList({QStringLiteral("[Content_Types].xml"), QStringLiteral("xl/new.xml"),
                          QStringLiteral("xl/worksheets/sheet1.xml"),
                          QStringLiteral("xl/media/image1.png"),
                          QStringLiteral("customXml/item (1).xml")}));
    QCOMPARE(copy.read(QStringLiteral("xl/worksheets/sheet1.xml")), sheet);

    // The raw compressed data of every copied entry is identical to the source's.
    const QString compare = QStringLiteral(R"(
import sys, zipfile, struct
def raw_entries(path):
    data = open(path, 'rb').read()
    out = {}
    for info in zipfile.ZipFile(path).infolist():
        o = info.header_offset
        name_len, extra_len = struct.unpack('<HH', data[o + 26:o + 30])
        start = o + 30 + name_len + extra_len
        out[info.filename] = (info.compress_type, info.CRC, data[start:start + info.compress_size])
    return out
source, copy = raw_entries(sys.argv[1]), raw_entries(sys.argv[2])
assert zipfile.ZipFile(sys.argv[2]).testzip() is None
print(' '.join(name for name in source if source[name] == copy.get(name)))
)");
    // The script goes through the source's entries, so the names come in the source's order, and
    // xl/new.xml, which the source lacks, is not listed. A name appears when method, CRC and
    // compressed bytes are all equal.
    QCOMPARE(run_python(compare, {source_path, copy_path}),
             QStringLiteral("[Content_Types].xml xl/media/image1.png xl/worksheets/sheet1.xml "
                            "customXml/item (1).xml"));
}

// The sizes count the tags: a real_size of 5000 makes a part of 5007 bytes. The first two rows
// state that true size and lie on either side of the bound, 5007 and 5006, so a part exactly as
// large as the bound is still accepted.
void TestXlsxPackage::read_is_bounded_data() {
    QTest::addColumn<int>("real_size");
    QTest::addColumn<quint32>("stated_size");
    QTest::addColumn<qint64>("max_size");
    QTest::addColumn<bool>("readable");

    QTest::newRow("true size within the bound") << 5000 << 5007u << qint64(5007) << true;
    QTest::newRow("true size one byte over the bound") << 5000 << 5007u << qint64(5006) << false;
    // A header claiming 4 GB is refused before anything is inflated.
    QTest::newRow("stated size beyond the largest part")
        << 5000 << 0xFFFFFFF0u << MAX_PART_SIZE << false;
    // A header that understates the size must not let the part inflate past the bound.
    QTest::newRow("understated size, real size over the bound")
        << 3000000 << 100u << qint64(1000000) << false;
}

void TestXlsxPackage::read_is_bounded() {
    QFETCH(int, real_size);
    QFETCH(quint32, stated_size);
    QFETCH(qint64, max_size);
    QFETCH(bool, readable);
    const QString path = file(QStringLiteral("bounded.zip"));
    write_lying_zip(path, real_size, stated_size);
    const Package package(path);
    const QString name = QStringLiteral("xl/worksheets/sheet1.xml");
    if (readable) {
        // The seven extra bytes are the three of the opening tag and the four of the closing one.
        QCOMPARE(package.read(name, max_size).size(), qsizetype(real_size) + 7);
        return;
    }
    // Some chunks may be delivered before the refusal, so an exception alone proves too little. In
    // the last row 3000007 bytes are packed behind a stated size of 100, and no more than 1000000
    // of them may reach the callback.
    qint64 delivered = 0;
    QVERIFY_THROWS_EXCEPTION(
        XlsxError, package.read_chunks(
                       name, [&](const char*, qsizetype size) { delivered += size; }, max_size));
    QVERIFY(delivered <= max_size);
}

// The damaged files are cut from an archive that is written here first, so they start from a
// well-formed one.
void TestXlsxPackage::unreadable_files_are_refused_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");

    const QString valid = file(QStringLiteral("valid.zip"));
    {
        PackageWriter writer(valid);
        writer.add(QStringLiteral("xl/workbook.xml"), sample_text(2000));
        writer.add(QStringLiteral("xl/styles.xml"), "<styleSheet/>");
        writer.finish();
    }
    QFile valid_file(valid);
    QVERIFY(valid_file.open(QIODevice::ReadOnly));
    const QByteArray zip = valid_file.readAll();

    // This row and the next have the same empty content. The "exists" flag is what separates a
    // file that is not there from one of zero length.
    QTest::newRow("missing file") << QByteArray() << false;
    QTest::newRow("empty file") << QByteArray() << true;
    QTest::newRow("text file") << QByteArray("SourceFile,FileName\n/a.jpg,a.jpg\n") << true;
    QTest::newRow("truncated zip") << zip.left(zip.size() / 2) << true;
    // A zip ends with a directory record of at least 22 bytes, so cutting ten breaks that record
    // while the entries before it are still complete.
    QTest::newRow("zip missing its last bytes") << zip.left(zip.size() - 10) << true;
}

void TestXlsxPackage::unreadable_files_are_refused() {
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    const QString path = file(QStringLiteral("unreadable.xlsx"));
    // The rows share one path. Without this, the row for a missing file could find the file of an
    // earlier row. The result is ignored because there may be nothing to remove.
    QFile::remove(path);
    if (exists) {
        // The inner block closes the file, and so flushes it, before the package opens it.
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    // Written as a try block because the message is checked too: it has to contain the path, so
    // that the user learns which file could not be read.
    try {
        const Package package(path);
        QFAIL("the file was accepted as a package");
    } catch (const XlsxError& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(path), error.what());
    }
}

void TestXlsxPackage::writer_misuse_fails_cleanly() {
    const QString path = file(QStringLiteral("misuse.zip"));
    {
        PackageWriter writer(path);
        writer.add(QStringLiteral("a.xml"), "<a/>");
        // A second entry of the same name is refused, even with different content.
        QVERIFY_THROWS_EXCEPTION(XlsxError, writer.add(QStringLiteral("a.xml"), "<b/>"));
        // No deflate data is no stream, not an empty entry.
        QVERIFY_THROWS_EXCEPTION(XlsxError,
                                 writer.add_deflated(QStringLiteral("c.xml"), DeflatedText{}));
    }
    // Destroyed without finish(): nothing is written.
    QVERIFY(!QFile::exists(path));

    // Uses the same path again, this time to the end, so that the calls after finish() can be
    // checked.
    PackageWriter writer(path);
    writer.add(QStringLiteral("a.xml"), "<a/>");
    writer.finish();
    // finish() works once. After it, the writer accepts neither another finish() nor new entries.
    QVERIFY_THROWS_EXCEPTION(XlsxError, writer.finish());
    QVERIFY_THROWS_EXCEPTION(XlsxError, writer.add(QStringLiteral("b.xml"), "<b/>"));
    const Package package(path);
    // The refused calls have left the finished file as it was, with its one entry.
    QCOMPARE(package.entry_names(), QStringList{QStringLiteral("a.xml")});
    QVERIFY_THROWS_EXCEPTION(XlsxError, package.read(QStringLiteral("b.xml")));
    // Creating and finishing stand in one expression, so the test does not fix which of the two
    // reports the missing folder.
    QVERIFY_THROWS_EXCEPTION(
        XlsxError, PackageWriter(file(QStringLiteral("no/such/folder/out.zip"))).finish());
}

// Supplies a main() with a core application object and no GUI, so these tests run without a
// display.
QTEST_GUILESS_MAIN(TestXlsxPackage)
#include "test_xlsx_package.moc"
