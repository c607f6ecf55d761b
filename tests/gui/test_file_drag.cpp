// Taking local files from drags, and the workflow scroll area's drop signals.
#include "window/file_drag.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace kestrune;

namespace {

// The drag and drop events keep only a plain pointer to this data, so the caller has to hold the
// returned object for as long as it uses the event.
std::unique_ptr<QMimeData> urls_data(const QList<QUrl>& urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

}  // namespace

// Tests the same path at two levels: accept_file_drag() on a single event, then the scroll area's
// signals for whole drags sent to its viewport.
class TestFileDrag : public QObject {
    Q_OBJECT

private slots:
    void accept_file_drag_takes_local_files_data();
    void accept_file_drag_takes_local_files();
    void scroll_area_reports_hover_drop_and_end();
};

void TestFileDrag::accept_file_drag_takes_local_files_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("text_only");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("local files in dragged order")
        << QList<QUrl>{QUrl::fromLocalFile("/p/b"), QUrl::fromLocalFile("/p/List.xlsx")} << false
        << QStringList{"/p/b", "/p/List.xlsx"};
    // A mixed drag is not refused as a whole; the local file is kept and the link is left out.
    QTest::newRow("web links dropped silently")
        << QList<QUrl>{QUrl("https://example.org/a.xlsx"), QUrl::fromLocalFile("/p/a")} << false
        << QStringList{"/p/a"};
    QTest::newRow("only web links")
        << QList<QUrl>{QUrl("https://example.org/a")} << false << QStringList{};
    QTest::newRow("no urls at all") << QList<QUrl>{} << true << QStringList{};
}

void TestFileDrag::accept_file_drag_takes_local_files() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, text_only);
    QFETCH(QStringList, expected);
    auto data = urls_data(urls);
    if (text_only) {
        // Replaces the data completely, so that it carries no URL list at all. The text looks like
        // a path but must not be taken for a file.
        data = std::make_unique<QMimeData>();
        data->setText("/p/a");
    }
    QDragEnterEvent event(QPoint(1, 1), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    // Starts from a move, so that the check for a copy below can pass only if the function changed
    // the action.
    event.setDropAction(Qt::MoveAction);
    QCOMPARE(accept_file_drag(&event), expected);
    // The event is accepted only when at least one local file was found.
    QCOMPARE(event.isAccepted(), !expected.isEmpty());
    if (!expected.isEmpty()) {
        // The user's files are never moved.
        QCOMPARE(event.dropAction(), Qt::CopyAction);
    }
}

void TestFileDrag::scroll_area_reports_hover_drop_and_end() {
    WorkflowScrollArea area;
    area.resize(200, 200);
    area.show();
    QVERIFY(area.acceptDrops());
    // Qt delivers drags over a scroll area to its viewport, so the viewport has to accept drops as
    // well as the area.
    QVERIFY(area.viewport()->acceptDrops());
    QSignalSpy hovered(&area, &WorkflowScrollArea::pathsHovered);
    QSignalSpy dropped(&area, &WorkflowScrollArea::pathsDropped);
    QSignalSpy ended(&area, &WorkflowScrollArea::dragEnded);
    auto data = urls_data({QUrl::fromLocalFile("/p/Photos")});

    // Events reach the area through its viewport, as a real drag does: one drag passes over
    // and leaves, a second one drops.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area.viewport(), &enter);
    QCOMPARE(hovered.size(), 1);
    // The first index picks the emission, the second its argument.
    QCOMPARE(hovered.at(0).at(0).toStringList(), QStringList{"/p/Photos"});
    QDragLeaveEvent leave;
    QApplication::sendEvent(area.viewport(), &leave);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(dropped.size(), 0);

    QDragEnterEvent enter_again(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton,
                                Qt::NoModifier);
    QApplication::sendEvent(area.viewport(), &enter_again);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area.viewport(), &drop);
    // One end from the leave and one from the drop: a drop also ends the drag, so a listener can
    // clear its hover state on this one signal.
    QCOMPARE(ended.size(), 2);
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped.at(0).at(0).toStringList(), QStringList{"/p/Photos"});

    // A drag of text alone neither lights nor drops anything.
    auto text = std::make_unique<QMimeData>();
    text->setText("hello");
    QDropEvent text_drop(QPointF(5, 5), Qt::CopyAction, text.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area.viewport(), &text_drop);
    // Still the one drop from before, so the text drop added nothing.
    QCOMPARE(dropped.size(), 1);
}

QTEST_MAIN(TestFileDrag)
#include "test_file_drag.moc"
