// What a screen reader finds in the list of source folders: one item per folder with its name
// and path, and inside it the folder's remove button.
#include "window/source_list_accessible.h"

#include <QAccessibleWidget>
#include <QListWidget>

namespace kestrune {

namespace {

const QString LIST_NAME = QStringLiteral("sourceList");
const QString ROW_NAME = QStringLiteral("sourceRow");

// The list a row widget sits in: the row's parent is the list's viewport.
QListWidget* list_of_row(QWidget* row) {
    QWidget* viewport = row->parentWidget();
    return viewport != nullptr ? qobject_cast<QListWidget*>(viewport->parentWidget()) : nullptr;
}

class SourceListAccessible : public QAccessibleWidget {
public:
    explicit SourceListAccessible(QListWidget* list) : QAccessibleWidget(list, QAccessible::List) {}

    int childCount() const override { return int(_rows().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> rows = _rows();
        return index >= 0 && index < rows.size()
                   ? QAccessible::queryAccessibleInterface(rows.at(index))
                   : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr ? int(_rows().indexOf(child->object())) : -1;
    }

private:
    QList<QWidget*> _rows() const {
        const auto* list = static_cast<const QListWidget*>(widget());
        QList<QWidget*> rows;
        for (int i = 0; i < list->count(); ++i) {
            if (QWidget* row = list->itemWidget(list->item(i)); row != nullptr) {
                rows.append(row);
            }
        }
        return rows;
    }
};

class SourceRowAccessible : public QAccessibleWidget {
public:
    explicit SourceRowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QAccessibleInterface* parent() const override {
        if (QListWidget* list = list_of_row(widget()); list != nullptr) {
            return QAccessible::queryAccessibleInterface(list);
        }
        return QAccessibleWidget::parent();
    }
};

QAccessibleInterface* source_list_interface(const QString& /*class_name*/, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    if (widget->objectName() == LIST_NAME) {
        if (auto* list = qobject_cast<QListWidget*>(widget); list != nullptr) {
            return new SourceListAccessible(list);
        }
    }
    // Decided by name alone: the interface is made on first use, which may come before the
    // row is placed in the list.
    if (widget->objectName() == ROW_NAME) {
        return new SourceRowAccessible(widget);
    }
    return nullptr;
}

}  // namespace

void install_source_list_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(source_list_interface);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace kestrune
