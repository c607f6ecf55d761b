// What kestrune-cli prints: a report line holding control characters (a NUL from a maker note,
// an escape) reaches the terminal whole and harmless.
#include "cli/cli_console.h"

#include <QTest>
#include <cstdio>

using namespace kestrune::cli;

class TestCliConsole : public QObject {
    Q_OBJECT

private slots:
    void control_characters_are_shown_escaped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nul inside")
            << QStringLiteral("a") + QChar(0) + u'b' << QStringLiteral("a\\x00b");
        QTest::newRow("escape") << QStringLiteral("\x1b[2Jx") << QStringLiteral("\\x1b[2Jx");
        QTest::newRow("c1 control") << QStringLiteral("a\u0085b") << QStringLiteral("a\\u0085b");
        QTest::newRow("bidirectional override")
            << QStringLiteral("ok \u202elive") << QStringLiteral("ok \\u202elive");
        QTest::newRow("line feed and tab kept")
            << QStringLiteral("a\n\tb") << QStringLiteral("a\n\tb");
        QTest::newRow("letters kept")
            << QStringLiteral("Grüße 東京") << QStringLiteral("Grüße 東京");
    }
    void control_characters_are_shown_escaped() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(printable_text(text), shown);
    }

    // Every line after a NUL is printed: the report used to end at the first one.
    void a_report_is_printed_whole() {
        std::FILE* out = std::tmpfile();
        QVERIFY(out);
        Console console(false, false, false, out, out);
        console.result(QStringLiteral("Old: a") + QChar(0) + u'b');
        console.result(QStringLiteral("Failed: 1"));
        std::rewind(out);
        char buffer[256] = {};
        const size_t read = std::fread(buffer, 1, sizeof buffer - 1, out);
        std::fclose(out);
        QCOMPARE(QString::fromUtf8(buffer, qsizetype(read)),
                 QStringLiteral("Old: a\\x00b\nFailed: 1\n"));
    }
};

QTEST_APPLESS_MAIN(TestCliConsole)
#include "test_cli_console.moc"
