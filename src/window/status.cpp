// The main window's rendering: every label, badge, zone and button derived from the state.
#include "extraction/exiftool_command.h"
#include "translations/translations.h"
#include "widgets/elided_label.h"
#include "widgets/widget_helpers.h"
#include "window/drop_frame.h"
#include "window/file_read_app.h"
#include "window/mode_card.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

namespace kestrune {

namespace {

// Serves texts without placeholders; a text with one, such as the percent status, goes to
// kestrune::tr directly together with its values.
QString t(const QString& key) {
    return kestrune::tr(key);
}

// The accessible name is set along with the text, so a screen reader does not keep the wording of
// an earlier mode or language.
void show_button(QPushButton* button, const ActionButtonView& view) {
    button->setText(t(view.key));
    button->setAccessibleName(t(view.key));
    button->setVisible(view.visible);
    button->setEnabled(view.enabled);
}

constexpr int SOURCE_ROW_HEIGHT = 52;
// Used for the height of the list as a whole, while SOURCE_ROW_HEIGHT is the height of a single
// item; a change to one usually calls for a change to the other.
constexpr int SOURCE_LIST_ROW_PIXELS = 58;
constexpr int SOURCE_LIST_VISIBLE_ROWS = 3;
constexpr int FOLDER_ROLE = Qt::UserRole;

// The folders the rows of the source list stand for, in order.
QStringList row_folders(const QListWidget& list) {
    QStringList folders;
    for (int i = 0; i < list.count(); ++i) {
        folders.append(list.item(i)->data(FOLDER_ROLE).toString());
    }
    return folders;
}

// One row of the source list: icon, folder name over its parent, and a remove button that runs
// `remove_folder` and whose texts and state the refresh sets. A screen reader hears the row as
// a list item named by the folder, with its path, and finds the remove button inside it.
void add_source_row(FileReadApp& window, const QString& folder, const QIcon& icon,
                    const std::function<void()>& remove_folder) {
    const SourceRowText text = source_row_text(folder);
    const QString native = QDir::toNativeSeparators(folder);
    // Constructing the item with the list as its parent appends it there, so the rows stand in the
    // order of the calls.
    auto* item = new QListWidgetItem(window.source_list);
    // The folder is stored exactly as given, not in its native form: the refresh compares these
    // values with source_dirs, and on Windows converted slashes would differ every time and
    // rebuild all rows.
    item->setData(FOLDER_ROLE, folder);
    item->setToolTip(native);
    // An item does not take its size from the widget placed in it, so the height has to be given
    // here.
    item->setSizeHint(QSize(0, SOURCE_ROW_HEIGHT));
    auto* row = new QWidget();
    // The accessibility factory recognises a row by this name alone, when its interface is first
    // asked for, so the name is set before anything else is done with the row.
    row->setObjectName(QStringLiteral("sourceRow"));
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(8, 3, 8, 3);
    row_layout->setSpacing(9);
    auto* icon_label = new QLabel(row);
    icon_label->setPixmap(icon.pixmap(18, 18));
    row_layout->addWidget(icon_label);
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    auto* name = new ElidedLabel(Qt::ElideMiddle, row);
    name->setObjectName(QStringLiteral("sourceRowName"));
    name->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 10px;"));
    name->set_full_text(text.name);
    name->setToolTip(native);
    auto* parent = new ElidedLabel(Qt::ElideMiddle, row);
    parent->setObjectName(QStringLiteral("sourceRowParent"));
    parent->setProperty("role", QStringLiteral("secondary"));
    parent->setStyleSheet(QStringLiteral("font-size: 9px;"));
    parent->set_full_text(text.parent);
    parent->setToolTip(native);
    column->addWidget(name);
    column->addWidget(parent);
    // The stretch of 1 gives the two text lines all spare width, which keeps the remove button at
    // the right edge.
    row_layout->addLayout(column, 1);
    auto* remove = new QPushButton(QStringLiteral("✕"), row);
    // The refresh finds the button in its row by this name, so the two must stay the same.
    remove->setObjectName(QStringLiteral("rowRemoveButton"));
    remove->setCursor(Qt::PointingHandCursor);
    remove->setAccessibleDescription(native);
    QObject::connect(remove, &QPushButton::clicked, &window, remove_folder);
    row_layout->addWidget(remove);
    // The row is made without a parent; from here the list owns it and deletes it with its item.
    window.source_list->setItemWidget(item, row);
    // Named once complete and in place: a screen reader that meets the row takes in its
    // children at that moment.
    row->setAccessibleName(text.name);
    row->setAccessibleDescription(native);
}

}  // namespace

// A finished step shows a tick in place of its number. Qt does not restyle a widget when a dynamic
// property changes, hence the explicit style refresh after it is set.
void FileReadApp::_set_step_badge(QLabel* badge, int number, StepState state) {
    badge->setText(state == StepState::done ? QStringLiteral("✓") : QString::number(number));
    badge->setProperty("stepState", step_state_name(state));
    refresh_widget_style(badge);
}

void FileReadApp::_set_card_emphasis(QFrame* card, StepState emphasis) {
    card->setProperty("emphasis", step_state_name(emphasis));
    refresh_widget_style(card);
}

// Renders everything anew from the current state, so it can be called after any change. The facts
// are taken once and passed to the steps, status and button views, which therefore agree with each
// other. The order matters where a later step overrides an earlier one, as with zone states and
// button visibility.
void FileReadApp::_refresh_selection_labels() {
    const WorkflowFacts facts = _workflow_facts();
    const bool busy = workflow_blocker(facts) == WorkflowBlocker::busy;

    // 1. Sources card. The rows' widgets are costly to make, so they are made again only when
    // the folders or the style changed; their texts and state are set at every refresh.
    if (_folder_icon_style != style()) {
        _folder_icon = style()->standardIcon(QStyle::SP_DirIcon);
        _folder_icon_style = style();
        // Emptying the list makes the comparison below fail whenever folders exist, so the rows
        // are built again with the new style's icon.
        source_list->clear();
    }
    if (!source_dirs.isEmpty()) {
        source_frame->hide();
        source_list->show();
        source_add_btn->show();
        // Compares content and order. With rows A, B and source_dirs A, B nothing is rebuilt; once
        // A is removed, the lists differ and the whole list is made again with B alone.
        if (row_folders(*source_list) != source_dirs) {
            source_list->clear();
            for (const QString& folder : std::as_const(source_dirs)) {
                add_source_row(*this, folder, _folder_icon,
                               [this, folder] { _remove_source_dir(folder); });
            }
        }
        for (int i = 0; i < source_list->count(); ++i) {
            auto* remove = source_list->itemWidget(source_list->item(i))
                               ->findChild<QPushButton*>(QStringLiteral("rowRemoveButton"));
            // Set here rather than when the row is made, so rows that are kept still follow a
            // change of language or of the busy state.
            remove->setToolTip(t(QStringLiteral("button_remove_source")));
            remove->setAccessibleName(t(QStringLiteral("button_remove_source")));
            remove->setEnabled(!busy);
        }
        // The list grows up to three rows and scrolls beyond that: one folder gives 58 pixels, two
        // give 116, three or more give 174.
        const auto shown_rows = std::min<qsizetype>(source_dirs.size(), SOURCE_LIST_VISIBLE_ROWS);
        source_list->setFixedHeight(int(shown_rows) * SOURCE_LIST_ROW_PIXELS);
    } else {
        source_list->clear();
        source_list->hide();
        source_add_btn->hide();
        source_frame->show();
        source_frame->set_texts(t(QStringLiteral("sources_drop_primary")),
                                t(QStringLiteral("sources_drop_secondary")));
    }
    source_helper_label->hide();

    // 2. Excel card contents.
    if (!target_excel.isEmpty()) {
        const QFileInfo info(target_excel);
        target_file_name_label->set_full_text(info.fileName());
        target_file_name_label->setToolTip(QDir::toNativeSeparators(target_excel));
        // For /data/out/list.xlsx the label above shows list.xlsx and this one /data/out; both
        // tooltips carry the full path.
        target_file_path_label->set_full_text(QDir::toNativeSeparators(info.path()));
        target_file_path_label->setToolTip(QDir::toNativeSeparators(target_excel));
        target_file_card->show();
        target_frame->hide();
    } else {
        target_file_card->hide();
        target_frame->show();
        target_frame->set_texts(t(QStringLiteral("excel_drop_primary")),
                                t(QStringLiteral("excel_drop_secondary")));
    }
    target_helper_label->hide();

    // 3. Zones at rest; 4. the Excel card.
    _set_zone_active(source_frame, false);
    _set_zone_active(target_frame, false);
    // The card needs at least one source folder as well as a mode that works with a workbook.
    excel_card->setVisible(!source_dirs.isEmpty() && _uses_workbook());

    // 5. Steps.
    const StepsView steps = steps_view(facts);
    _set_step_badge(source_step_badge, 1, steps.sources);
    _set_step_badge(mode_step_badge, 2, steps.workflow);
    _set_step_badge(target_step_badge, 3, steps.excel);
    _set_card_emphasis(sources_card, steps.sources);
    _set_card_emphasis(mode_box, steps.workflow);
    _set_card_emphasis(excel_card, steps.excel_emphasis);
    // Comes after both zones were put to rest in step 3, which would otherwise undo the mark. Any
    // other value of current_zone marks neither.
    if (steps.current_zone == u"sources") {
        source_frame->set_visual_state(QStringLiteral("current"));
    } else if (steps.current_zone == u"excel") {
        target_frame->set_visual_state(QStringLiteral("current"));
    }

    // 6. Status; what a progress report put there is replaced.
    _progress_percent_shown.reset();
    const StatusView status = status_view(facts);
    status_frame->setVisible(status.visible);
    status_progress->setVisible(status.visible);
    status_label->setVisible(status.visible);
    status_icon_label->hide();
    if (status.visible) {
        // Restyling is skipped when the frame already has this state, as it does on repeated
        // refreshes during a run. On the first run the differing value leads to the restyle.
        if (status_frame->property("state").toString() != u"busy") {
            status_frame->setProperty("state", QStringLiteral("busy"));
            refresh_widget_style(status_frame);
        }
        // Tests whether a percentage is present, not its value, so 0 percent still shows a
        // measured bar.
        if (status.percent) {
            _show_status_text(kestrune::tr(
                status.key,
                {{QStringLiteral("percent"), format_progress_percent(*status.percent)}}));
            status_progress->setRange(0, 100);
            status_progress->setValue(*status.percent);
        } else {
            _show_status_text(t(status.key));
            // A range from 0 to 0 makes Qt show a moving busy indicator instead of a share done.
            status_progress->setRange(0, 0);
        }
    }

    // 7. Action buttons.
    _update_export_action_texts();
    // Has the last word over the call above, which shows and hides buttons by mode alone. The
    // review button also gets its text from this view, while the copy and apply buttons keep the
    // texts just set.
    const ActionButtonsView buttons = action_buttons_view(facts);
    show_button(review_btn, buttons.review);
    copy_export_btn->setVisible(buttons.copy_export.visible);
    copy_export_btn->setEnabled(buttons.copy_export.enabled);
    apply_btn->setVisible(buttons.apply.visible);
    apply_btn->setEnabled(buttons.apply.enabled);

    // 8.-10. Retry, Back, Clear.
    retry_save_btn->setVisible(buttons.retry_visible);
    back_btn->setText(t(QStringLiteral("button_back")));
    back_btn->setVisible(buttons.back_visible);
    clear_btn->setText(t(buttons.clear_key));
    clear_btn->setVisible(buttons.clear_visible);

    // 11. Selection controls are frozen during a run.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             source_add_btn, target_change_btn, source_frame, target_frame, field_scope_combo}) {
        // The remove buttons inside the rows are not in this list; step 1 sets them from the same
        // busy flag.
        widget->setEnabled(!busy);
    }
    for (ModeCard* card : std::as_const(mode_cards)) {
        card->setEnabled(!busy);
    }

    // Needed again although the export texts were already fitted: the review, back and clear texts
    // were set after that.
    _fit_action_buttons();
    // Emitted last, so that whoever listens finds the widgets in their finished state.
    emit stateRendered();
}

void FileReadApp::_show_status_text(const QString& text) {
    // Stands before the early return, so the bar has the right name even when the label already
    // shows this text.
    status_progress->setAccessibleName(text);
    // An unchanged text sends no event, so a screen reader is not told the same state again at
    // each refresh.
    if (status_label->text() == text) {
        return;
    }
    status_label->setText(text);
    // A screen reader follows the focus, not this line: tell it the run's state changed.
    QAccessibleEvent event(status_label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

// Sets texts and a first visibility from the mode alone: apply has its own button and help, append
// offers both the update and the copy, and any other mode only the new export. During a full
// refresh, the button view then decides what is visible and enabled.
void FileReadApp::_update_export_action_texts() {
    const WorkflowMode current = _workflow_mode();
    if (current == WorkflowMode::apply) {
        review_btn->setText(t(QStringLiteral("button_review_apply")));
        review_btn->setAccessibleName(review_btn->text());
        copy_export_btn->hide();
        export_actions_help->hide();
        apply_flow_help->show();
        apply_btn->setText(t(QStringLiteral("button_apply_to_files")));
        apply_btn->setAccessibleName(apply_btn->text());
        apply_btn->show();
    } else {
        apply_btn->hide();
        apply_flow_help->hide();
        export_actions_help->show();
        review_btn->setText(current == WorkflowMode::append
                                ? t(QStringLiteral("save_update_selected"))
                                : t(QStringLiteral("button_export_new")));
        review_btn->setAccessibleName(review_btn->text());
        copy_export_btn->setText(t(QStringLiteral("save_export_copy")));
        copy_export_btn->setAccessibleName(copy_export_btn->text());
        copy_export_btn->setVisible(current == WorkflowMode::append);
    }
    _fit_action_buttons();
}

// To be called after button texts change, since the fitting goes by the button as it is at that
// moment.
void FileReadApp::_fit_action_buttons() {
    for (QPushButton* button : {back_btn, clear_btn, copy_export_btn, review_btn, apply_btn,
                                retry_save_btn, source_add_btn, target_change_btn}) {
        fit_text_button(button);
    }
}

}  // namespace kestrune
