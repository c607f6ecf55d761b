// The main window's central area: header, the three step cards and the action bar.
#include "base/app_constants.h"
#include "base/resource_directory.h"
#include "dialogs/inline_help_button.h"
#include "translations/translations.h"
#include "widgets/elided_label.h"
#include "widgets/widget_helpers.h"
#include "window/drop_frame.h"
#include "window/file_drag.h"
#include "window/file_read_app.h"
#include "window/mode_card.h"
#include "window/source_list_accessible.h"
#include "workflow/path_resolve.h"
#include "workflow/photographer_templates.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Builds the widget tree of the main window and keeps its two drop zones lit or at rest. The small
// factories give labels, badges, cards and buttons a common look; createCentralWidget() uses them
// to stack a scrolling column of header and step cards above a fixed action bar, stores the
// widgets in the window's members and connects them to its handlers. Clicks and drops leave
// through those connections, and the zones' resting look is derived again from the current
// selection each time a drag moves on or ends. The zone and mode methods read the stored members,
// so they are first run once the tree is complete.
QString t(const char* key) {
    // The lookup happens at the moment of the call, so a widget keeps the text it was built with
    // until someone sets it again after a language switch.
    return kestrune::tr(QString::fromLatin1(key));
}

QFont general_font(int point_size, QFont::Weight weight = QFont::Normal) {
    // Starting from the system's general font keeps the platform's family; size and weight are
    // then fixed here, so the user's system font size does not carry over. The size is in points
    // and must be above zero, or Qt ignores it.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(point_size);
    font.setWeight(weight);
    return font;
}

QLabel* secondary_label(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // A dynamic property, which a Qt style sheet can select on. The caller's own style adds the
    // font size, since the places that use this label need 9, 10 or 11 pixels.
    label->setProperty("role", QStringLiteral("secondary"));
    label->setStyleSheet(style);
    return label;
}

QLabel* step_badge(const QString& number, QWidget* parent) {
    auto* badge = new QLabel(number, parent);
    badge->setProperty("role", QStringLiteral("stepBadge"));
    badge->setAlignment(Qt::AlignCenter);
    // The size is fixed so that changing the badge's text later does not shift the title beside
    // it.
    badge->setFixedSize(22, 22);
    return badge;
}

QLabel* step_title(const char* key, QWidget* parent) {
    // The translated text passes through step_title_text() before it is shown. Code that repeats a
    // step title elsewhere, such as the accessible name of the source list, has to do the same or
    // the two will differ.
    auto* label = new QLabel(step_title_text(t(key)), parent);
    label->setFont(general_font(13, QFont::DemiBold));
    label->setWordWrap(true);
    return label;
}

QFrame* workflow_card(QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setProperty("workflowCard", true);
    return card;
}

QLabel* icon_label(const QIcon& icon, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The icon is turned into a pixmap once, here; the label does not follow a later change of
    // style or icon theme unless its pixmap is set again.
    label->setPixmap(icon.pixmap(size, size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton* secondary_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // Several buttons share this object name, the Back, Clear and copy buttons of the action bar
    // among them. It serves as a style selector, so findChild() with it does not identify one
    // particular button.
    button->setObjectName(QStringLiteral("secondaryButton"));
    button->setStyleSheet(QStringLiteral("font-size: 10px; padding: 5px 10px;"));
    return button;
}

}  // namespace

// Builds the tree from top to bottom and returns its root, a child of the window, for the caller
// to install. The members exiftool_version and field_scope are read along the way, so they need
// their values before the call. The widget members are null until their assignment here, and a
// second call would point them at a new tree.
QWidget* FileReadApp::createCentralWidget() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central_widget"));
    auto* central_layout = new QVBoxLayout(central);
    central_layout->setContentsMargins(0, 0, 0, 0);
    central_layout->setSpacing(0);

    // An inline help button whose window goes through the window's dialogs and link opening.
    const auto help_button = [this](const char* key, const char* topic_key, QWidget* parent) {
        auto* button = new InlineHelpButton(QString::fromLatin1(key), parent);
        button->set_topic_key(QString::fromLatin1(topic_key));
        // Both callbacks look up the dialog seam and open_url when they are invoked, not now. A
        // seam or function that is replaced after the window was built therefore takes effect for
        // buttons that already exist. open_url must hold a function by the time a link is opened,
        // because calling an empty std::function throws.
        button->run_dialog = [this](QDialog& dialog) { return dialogs().run_dialog(dialog); };
        button->open_url = [this](const QUrl& url) { return open_url(url); };
        return button;
    };

    // A drop zone: dropped paths are sorted like any other drop, and hovering lights it.
    const auto drop_zone = [this](const QString& name, QStyle::StandardPixmap icon, int icon_size,
                                  const QMargins& margins, QWidget* parent) {
        auto* zone = new DropFrame(style()->standardIcon(icon), icon_size, margins, parent);
        zone->setObjectName(name);
        connect(zone, &DropFrame::pathsDropped, this, &FileReadApp::_ingest_dropped_paths);
        // The zone is captured by pointer, which is sound because the zone is also the sender: the
        // connection ends when the zone is destroyed. When hovering ends, the zone returns to the
        // look its selection calls for, not to one fixed state.
        connect(zone, &DropFrame::hoverChanged, this,
                [this, zone](bool active) { _set_zone_active(zone, active); });
        return zone;
    };

    workflow_scroll = new WorkflowScrollArea(central);
    workflow_scroll->setObjectName(QStringLiteral("workflowScroll"));
    workflow_scroll->setWidgetResizable(true);
    // Without a horizontal bar the content has to fit the width, which is why the longer labels
    // below wrap and the file labels are shortened.
    workflow_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the controls, and the area scrolls to the one that takes focus.
    workflow_scroll->setFocusPolicy(Qt::NoFocus);
    // Drops that reach the scroll area instead of a zone take the same intake as those on the
    // zones, so a path is sorted by what it is and not by where it lands.
    connect(workflow_scroll, &WorkflowScrollArea::pathsDropped, this,
            &FileReadApp::_ingest_dropped_paths);
    connect(workflow_scroll, &WorkflowScrollArea::pathsHovered, this,
            &FileReadApp::_show_drop_targets_for_paths);
    // When the drag ends, both zones are reset together, because hovering over the scroll area may
    // have lit either one or both.
    connect(workflow_scroll, &WorkflowScrollArea::dragEnded, this,
            [this] { set_drop_active(false); });
    // The stretch of 1 gives spare height to the scroll area. The action bar is added to the same
    // layout with no stretch and outside the scrolled content, so it stays visible at any scroll
    // position.
    central_layout->addWidget(workflow_scroll, 1);

    // Created without a parent on purpose: setWidget() further down hands it to the scroll area,
    // which owns it from then on. A return added before that call would leak it with the cards
    // inside.
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("workflowContent"));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(24, 14, 24, 12);
    content_layout->setSpacing(10);

    // ---- Header ----
    auto* header = new QFrame(content);
    header->setObjectName(QStringLiteral("appHeader"));
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(16, 12, 16, 12);
    header_layout->setSpacing(13);

    header_icon_label = new QLabel(header);
    header_icon_label->setFixedSize(44, 44);
    header_icon_label->setAlignment(Qt::AlignCenter);
    const QPixmap logo(ICON_PATH());
    // A QPixmap that could not load its file is null rather than an error, so the style's generic
    // file icon steps in. A loaded logo is fitted into 42 by 42 with its proportions kept: 256 by
    // 128 becomes 42 by 21, centred in the 44 pixel label.
    if (!logo.isNull()) {
        header_icon_label->setPixmap(
            logo.scaled(42, 42, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        header_icon_label->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(34, 34));
    }
    header_layout->addWidget(header_icon_label);

    auto* title_column = new QVBoxLayout();
    title_column->setSpacing(2);
    title_label = new QLabel(t("window_title"), header);
    title_label->setObjectName(QStringLiteral("appTitle"));
    title_label->setFont(general_font(18, QFont::DemiBold));
    title_label->setWordWrap(true);
    header_subtitle_label =
        secondary_label(t("header_subtitle"), QStringLiteral("font-size: 11px;"), header);
    header_subtitle_label->setWordWrap(true);
    title_column->addWidget(title_label);
    title_column->addWidget(header_subtitle_label);
    header_layout->addLayout(title_column, 1);

    auto* version_column = new QVBoxLayout();
    version_column->setSpacing(3);
    const QString version = QString::fromLatin1(VERSION_NUMBER);
    // The namespace is spelled out because inside this class a plain tr would find the static tr()
    // that Q_OBJECT declares, which knows nothing of these keys and their named values.
    version_footer_label = new QLabel(
        kestrune::tr(QStringLiteral("version_badge"), {{QStringLiteral("version"), version}}),
        header);
    version_footer_label->setProperty("role", QStringLiteral("stateBadge"));
    // The tooltip carries both version numbers. exiftool_version is copied into the text here and
    // in the label below; changing the member later does not update either.
    version_footer_label->setToolTip(
        kestrune::tr(QStringLiteral("version_footer"),
                     {{QStringLiteral("version"), version},
                      {QStringLiteral("exiftool_version"), exiftool_version}}));
    exiftool_version_label =
        secondary_label(kestrune::tr(QStringLiteral("exiftool_version_short"),
                                     {{QStringLiteral("version"), exiftool_version}}),
                        QStringLiteral("font-size: 9px;"), header);
    exiftool_version_label->setAlignment(Qt::AlignRight);
    version_column->addWidget(version_footer_label, 0, Qt::AlignRight);
    version_column->addWidget(exiftool_version_label, 0, Qt::AlignRight);
    header_layout->addLayout(version_column);

    theme_toggle = new QToolButton(header);
    theme_toggle->setObjectName(QStringLiteral("themeToggle"));
    theme_toggle->setFixedSize(32, 32);
    theme_toggle->setAutoRaise(true);
    theme_toggle->setToolButtonStyle(Qt::ToolButtonIconOnly);
    theme_toggle->setCursor(Qt::PointingHandCursor);
    // Reachable with Tab, but a mouse click does not take the focus away from the control that had
    // it.
    theme_toggle->setFocusPolicy(Qt::TabFocus);
    connect(theme_toggle, &QToolButton::clicked, this, &FileReadApp::cycle_appearance);
    header_layout->addWidget(theme_toggle, 0, Qt::AlignTop);
    // The button has been given no icon or text so far; this call comes after the member is set
    // because it works on that button.
    _sync_theme_button();
    content_layout->addWidget(header);

    // ---- 1 · Sources ----
    sources_card = workflow_card(content);
    auto* sources_layout = new QVBoxLayout(sources_card);
    sources_layout->setContentsMargins(15, 13, 15, 13);
    sources_layout->setSpacing(8);
    {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        source_step_badge = step_badge(QStringLiteral("1"), sources_card);
        row->addWidget(source_step_badge, 0, Qt::AlignTop);
        auto* titles = new QVBoxLayout();
        titles->setSpacing(1);
        source_step_label = step_title("zone_sources_title", sources_card);
        source_helper_label =
            secondary_label(t("sources_helper"), QStringLiteral("font-size: 10px;"), sources_card);
        source_helper_label->setWordWrap(true);
        source_helper_label->hide();
        titles->addWidget(source_step_label);
        titles->addWidget(source_helper_label);
        row->addLayout(titles, 1);
        source_add_btn = secondary_button(t("button_add_source"), sources_card);
        connect(source_add_btn, &QPushButton::clicked, this, &FileReadApp::open_folder_dialog);
        // With no folder chosen the empty drop zone below already opens the same folder dialog on
        // a click, so this button starts hidden.
        source_add_btn->hide();
        row->addWidget(source_add_btn, 0, Qt::AlignTop);
        sources_layout->addLayout(row);
    }
    source_frame = drop_zone(QStringLiteral("source_frame"), QStyle::SP_DirIcon, 25,
                             QMargins(15, 12, 15, 12), sources_card);
    source_frame->setMinimumHeight(88);
    source_frame->set_texts(t("sources_drop_primary"), t("sources_drop_secondary"));
    // These three members are shortcuts to labels that belong to the drop frame. They must not be
    // deleted on their own and are valid as long as the frame is.
    source_drop_icon = source_frame->icon_label;
    source_zone_label = source_frame->primary_label;
    source_zone_secondary_label = source_frame->secondary_label;
    connect(source_frame, &DropFrame::clicked, this, &FileReadApp::open_folder_dialog);
    sources_layout->addWidget(source_frame);
    source_list = new QListWidget(sources_card);
    source_list->setObjectName(QStringLiteral("sourceList"));
    install_source_list_accessibility();
    source_list->setIconSize(QSize(18, 18));
    source_list->setSelectionMode(QAbstractItemView::NoSelection);
    source_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    source_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows follow the list's width, so a narrower window shortens their texts instead of
    // pushing the remove buttons out of view.
    source_list->setResizeMode(QListView::Adjust);
    source_list->setFocusPolicy(Qt::NoFocus);
    // The list has no visible caption of its own, so a screen reader gets the title of the step,
    // prepared by the same function as the visible label.
    source_list->setAccessibleName(step_title_text(t("zone_sources_title")));
    // Starts hidden because there is normally nothing to list yet; the call to
    // _refresh_selection_labels() at the end of the build renders the actual selection.
    source_list->hide();
    sources_layout->addWidget(source_list);
    content_layout->addWidget(sources_card);

    // ---- 2 · Workflow ----
    mode_box = workflow_card(content);
    auto* mode_layout = new QVBoxLayout(mode_box);
    mode_layout->setContentsMargins(15, 13, 15, 13);
    mode_layout->setSpacing(9);
    {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        mode_step_badge = step_badge(QStringLiteral("2"), mode_box);
        row->addWidget(mode_step_badge, 0, Qt::AlignTop);
        auto* titles = new QVBoxLayout();
        titles->setSpacing(1);
        mode_step_label = step_title("mode_step_title", mode_box);
        mode_helper_label =
            secondary_label(t("save_mode_helper"), QStringLiteral("font-size: 10px;"), mode_box);
        mode_helper_label->setWordWrap(true);
        mode_helper_label->hide();
        titles->addWidget(mode_step_label);
        titles->addWidget(mode_helper_label);
        row->addLayout(titles, 1);
        mode_help_btn = help_button("inline_help_mode", "mode_step_title", mode_box);
        row->addWidget(mode_help_btn, 0, Qt::AlignTop);
        mode_layout->addLayout(row);
    }
    // The chosen mode lives in three hidden radio buttons that belong to no layout.
    radio_new = new QRadioButton(t("mode_new"), mode_box);
    radio_append = new QRadioButton(t("mode_append"), mode_box);
    radio_apply = new QRadioButton(t("mode_apply"), mode_box);
    mode_group = new QButtonGroup(mode_box);
    mode_group->setExclusive(true);
    int radio_id = 0;
    for (QRadioButton* radio : {radio_new, radio_append, radio_apply}) {
        // Hiding them matters: a child widget outside any layout would otherwise show up at the
        // top left corner of the card, on top of the badge.
        radio->hide();
        // The ids follow the order of the loop: 0 is new, 1 is append and 2 is apply. Reordering
        // the list changes what mode_group->checkedId() returns.
        mode_group->addButton(radio, radio_id++);
    }
    {
        auto* grid = new QGridLayout();
        grid->setSpacing(9);
        int column = 0;
        for (const ModeCardKeys& entry : MODE_CARDS) {
            auto* card = new ModeCard(mode_box);
            card->set_texts(t(entry.title), t(entry.description));
            const QString card_mode = QString::fromLatin1(entry.mode);
            // The mode name is captured by value since the connection outlives the loop. A click
            // goes through _select_mode() instead of touching a radio button here, so the card has
            // no selection logic of its own.
            connect(card, &ModeCard::clicked, this,
                    [this, card_mode] { _select_mode(workflow_mode_from_name(card_mode)); });
            // Keyed by the mode's name, the same text that is passed to workflow_mode_from_name(),
            // so code holding a mode name can find its card. The grid column is counted
            // separately, which makes the order of MODE_CARDS the order from left to right.
            mode_cards.insert(card_mode, card);
            grid->addWidget(card, 0, column++);
        }
        mode_layout->addLayout(grid);
    }
    mode_hint_label =
        secondary_label(QString(), QStringLiteral("font-size: 10px; margin-left: 2px;"), mode_box);
    mode_hint_label->setWordWrap(true);
    mode_layout->addWidget(mode_hint_label);

    // Label, list, help button and description share this one parent, so hiding or showing the row
    // affects them together.
    field_scope_row = new QWidget(mode_box);
    {
        auto* scope_layout = new QVBoxLayout(field_scope_row);
        scope_layout->setContentsMargins(2, 0, 0, 0);
        scope_layout->setSpacing(4);
        field_scope_label = secondary_label(t("field_scope_label"),
                                            QStringLiteral("font-size: 10px;"), field_scope_row);
        scope_layout->addWidget(field_scope_label);
        auto* choice = new QHBoxLayout();
        choice->setSpacing(7);
        field_scope_combo = new QComboBox(field_scope_row);
        field_scope_combo->setObjectName(QStringLiteral("fieldScopeCombo"));
        // The list grows with its longest entry, while the minimum below keeps room for about 18
        // characters even where the translated entries are short.
        field_scope_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        field_scope_combo->setMinimumContentsLength(18);
        // Paired with FIELD_SCOPES by position, so the two must keep the same order, and
        // FIELD_SCOPES may not have more than these four entries or the loop reads past the end. A
        // scope added there needs its text key added here at the same place.
        const char* scope_keys[] = {"field_scope_all", "field_scope_photo_basic",
                                    "field_scope_photo_extended", "mode_template"};
        for (size_t i = 0; i < FIELD_SCOPES.size(); ++i) {
            // The visible text is translated, while the scope's fixed name travels as item data.
            // Look entries up by that data, because the text changes with the language.
            field_scope_combo->addItem(t(scope_keys[i]), QString::fromLatin1(FIELD_SCOPES[i]));
        }
        // findData() returns -1 for a scope that is not in the list, and the maximum turns that
        // into 0, the first entry. The signal is connected afterwards: filling an empty combo box
        // already moves its index from -1 to 0, and neither that nor this choice should count as a
        // change by the user.
        field_scope_combo->setCurrentIndex(std::max(0, field_scope_combo->findData(field_scope)));
        connect(field_scope_combo, &QComboBox::currentIndexChanged, this,
                &FileReadApp::_on_field_scope_changed);
        // As buddy, the combo box receives the focus when a shortcut marked in the label's text is
        // pressed.
        field_scope_label->setBuddy(field_scope_combo);
        field_scope_combo->setAccessibleName(field_scope_label->text());
        // Its popup list is read on its own; it is the same choice.
        field_scope_combo->view()->setAccessibleName(field_scope_label->text());
        choice->addWidget(field_scope_combo);
        custom_template_help_btn =
            help_button("mode_template_desc", "mode_template", field_scope_row);
        custom_template_help_btn->hide();
        choice->addWidget(custom_template_help_btn);
        choice->addStretch(1);
        scope_layout->addLayout(choice);
        field_scope_helper =
            secondary_label(QString(), QStringLiteral("font-size: 10px;"), field_scope_row);
        field_scope_helper->setWordWrap(true);
        // A vertical policy of Minimum makes the size hint the least height, so a tight layout
        // does not squeeze the description. Its text is empty for now and its height depends on
        // what is set later.
        field_scope_helper->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        scope_layout->addWidget(field_scope_helper);
    }
    mode_layout->addWidget(field_scope_row);
    // Agrees with the initial value "new" of the member `mode`. It comes before _on_mode_changed()
    // at the end, so that call finds the group with a checked button.
    radio_new->setChecked(true);
    content_layout->addWidget(mode_box);

    // ---- 3 · Excel ----
    excel_card = workflow_card(content);
    auto* excel_layout = new QVBoxLayout(excel_card);
    excel_layout->setContentsMargins(15, 13, 15, 13);
    excel_layout->setSpacing(8);
    {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        target_step_badge = step_badge(QStringLiteral("3"), excel_card);
        row->addWidget(target_step_badge, 0, Qt::AlignTop);
        auto* titles = new QVBoxLayout();
        titles->setSpacing(1);
        target_step_label = step_title("zone_target_title", excel_card);
        target_helper_label =
            secondary_label(t("excel_helper"), QStringLiteral("font-size: 10px;"), excel_card);
        target_helper_label->setWordWrap(true);
        target_helper_label->hide();
        titles->addWidget(target_step_label);
        titles->addWidget(target_helper_label);
        row->addLayout(titles, 1);
        excel_help_btn = help_button("inline_help_excel", "zone_target_title", excel_card);
        row->addWidget(excel_help_btn, 0, Qt::AlignTop);
        target_state_badge = new QLabel(t("excel_optional_badge"), excel_card);
        target_state_badge->setProperty("role", QStringLiteral("stateBadge"));
        target_state_badge->setProperty("state", QStringLiteral("optional"));
        // The badge is prepared with the state "optional" but kept out of sight until the state of
        // the step is known.
        target_state_badge->hide();
        row->addWidget(target_state_badge, 0, Qt::AlignTop);
        excel_layout->addLayout(row);
    }
    target_frame = drop_zone(QStringLiteral("target_frame"), QStyle::SP_FileIcon, 23,
                             QMargins(15, 10, 15, 10), excel_card);
    target_frame->setMinimumHeight(68);
    target_frame->set_texts(t("excel_drop_primary"), t("excel_drop_secondary"));
    // As with the source zone, these point into the frame, which owns the labels.
    target_drop_icon = target_frame->icon_label;
    target_zone_label = target_frame->primary_label;
    target_zone_secondary_label = target_frame->secondary_label;
    connect(target_frame, &DropFrame::clicked, this, &FileReadApp::open_excel_dialog);
    excel_layout->addWidget(target_frame);
    target_file_card = new QFrame(excel_card);
    target_file_card->setObjectName(QStringLiteral("fileCard"));
    // The file card and the drop zone above it are two views of the same step; at the start no
    // workbook is chosen, so the card is hidden and the zone shows.
    target_file_card->hide();
    {
        auto* card_layout = new QHBoxLayout(target_file_card);
        card_layout->setContentsMargins(11, 8, 11, 8);
        card_layout->setSpacing(9);
        target_file_icon =
            icon_label(style()->standardIcon(QStyle::SP_FileIcon), 20, target_file_card);
        card_layout->addWidget(target_file_icon);
        auto* text_column = new QVBoxLayout();
        text_column->setSpacing(1);
        // One line each, shortened with "…": a long name or a path without spaces cannot wrap
        // and would push the Change button out of the card.
        target_file_name_label = new ElidedLabel(Qt::ElideMiddle, target_file_card);
        target_file_name_label->setStyleSheet(QStringLiteral("font-weight: 600;"));
        target_file_path_label = new ElidedLabel(Qt::ElideMiddle, target_file_card);
        target_file_path_label->setProperty("role", QStringLiteral("secondary"));
        target_file_path_label->setStyleSheet(QStringLiteral("font-size: 9px;"));
        // Lets the user mark the path with the mouse to copy it.
        target_file_path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text_column->addWidget(target_file_name_label);
        text_column->addWidget(target_file_path_label);
        // The text column takes the spare width, so icon and Change button keep their natural size
        // while the two labels absorb a narrower window.
        card_layout->addLayout(text_column, 1);
        target_change_btn = secondary_button(t("button_change_excel"), target_file_card);
        connect(target_change_btn, &QPushButton::clicked, this, &FileReadApp::open_excel_dialog);
        card_layout->addWidget(target_change_btn);
    }
    excel_layout->addWidget(target_file_card);
    content_layout->addWidget(excel_card);
    content_layout->addStretch(1);
    // The scroll area takes ownership of the content here, after its layout has been filled, and
    // resizes it with the viewport because setWidgetResizable is on.
    workflow_scroll->setWidget(content);

    // ---- Action bar ----
    action_bar = new QFrame(central);
    action_bar->setObjectName(QStringLiteral("actionBar"));
    auto* bar_layout = new QHBoxLayout(action_bar);
    bar_layout->setContentsMargins(24, 13, 24, 16);
    bar_layout->setSpacing(10);

    status_frame = new QFrame(action_bar);
    status_frame->setObjectName(QStringLiteral("statusBar"));
    // Matches the first status text below, which asks for sources.
    status_frame->setProperty("state", QStringLiteral("warning"));
    {
        auto* status_layout = new QHBoxLayout(status_frame);
        status_layout->setContentsMargins(10, 7, 10, 7);
        status_layout->setSpacing(7);
        status_icon_label = new QLabel(status_frame);
        status_icon_label->setFixedSize(17, 17);
        status_progress = new QProgressBar(status_frame);
        status_progress->setObjectName(QStringLiteral("statusProgress"));
        status_progress->setTextVisible(false);
        // A range from 0 to 0 puts the bar into Qt's busy state, which moves without showing a
        // value. A real percentage needs a proper range first, such as 0 to 100.
        status_progress->setRange(0, 0);
        status_progress->setFixedSize(56, 4);
        status_progress->hide();
        status_label = new QLabel(t("status_need_sources"), status_frame);
        // Fixed to plain text because a QLabel otherwise guesses the format, and a text that looks
        // like HTML, for instance one with angle brackets in a name, would be rendered as markup
        // instead of being shown as written.
        status_label->setTextFormat(Qt::PlainText);
        status_label->setWordWrap(true);
        status_label->setStyleSheet(QStringLiteral("font-size: 10px;"));
        status_layout->addWidget(status_icon_label);
        status_layout->addWidget(status_progress);
        status_layout->addWidget(status_label, 1);
    }
    // The status takes the free width while it shows, so its line does not wrap needlessly;
    // hidden, the spacer keeps the buttons to the right.
    bar_layout->addWidget(status_frame, 1);
    bar_layout->addStretch(0);

    back_btn = new QPushButton(t("button_back"), action_bar);
    back_btn->setAccessibleName(t("button_back"));
    back_btn->setObjectName(QStringLiteral("secondaryButton"));
    connect(back_btn, &QPushButton::clicked, this, &FileReadApp::_on_back);
    clear_btn = new QPushButton(t("button_clear"), action_bar);
    clear_btn->setObjectName(QStringLiteral("secondaryButton"));
    connect(clear_btn, &QPushButton::clicked, this, &FileReadApp::_on_clear_or_cancel);
    retry_save_btn = new QPushButton(t("button_retry_save"), action_bar);
    connect(retry_save_btn, &QPushButton::clicked, this, &FileReadApp::retry_save_pending);
    retry_save_btn->hide();
    export_actions_help = help_button("inline_help_export_actions", "button_export", action_bar);
    apply_flow_help = help_button("inline_help_apply_flow", "mode_apply", action_bar);
    apply_flow_help->hide();
    copy_export_btn = new QPushButton(t("save_export_copy"), action_bar);
    copy_export_btn->setObjectName(QStringLiteral("secondaryButton"));
    // This button and the primary one below run the same action and differ in the argument alone:
    // false asks for a separate copy, true for saving to the same file.
    connect(copy_export_btn, &QPushButton::clicked, this, [this] { _start_export_action(false); });
    review_btn = new QPushButton(t("button_export_new"), action_bar);
    review_btn->setObjectName(QStringLiteral("primaryButton"));
    review_btn->setDefault(true);
    connect(review_btn, &QPushButton::clicked, this, [this] { _start_export_action(true); });
    apply_btn = new QPushButton(t("button_apply_to_files"), action_bar);
    apply_btn->setObjectName(QStringLiteral("primaryButton"));
    // Writing to the files is the last step of the write-back, so the button stays hidden at the
    // start, when no plan has been reviewed.
    apply_btn->hide();
    connect(apply_btn, &QPushButton::clicked, this, &FileReadApp::start_apply_write);
    // The order here is the order from left to right, and it equals the order of creation, which
    // Qt uses for Tab by default; change both together. Hidden buttons take no room in the layout.
    // The element type is spelled out because the pointers have different classes and could not be
    // deduced as one list.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{back_btn, clear_btn, retry_save_btn, export_actions_help,
                                         apply_flow_help, copy_export_btn, review_btn, apply_btn}) {
        bar_layout->addWidget(widget);
    }
    central_layout->addWidget(action_bar);

    // The closing calls bring the finished tree in line with the current state, and they belong
    // after the last widget is created. The zones get their resting look first, then the mode is
    // applied, and the selection is rendered last so that it sees the mode's result.
    _set_zone_active(source_frame, false);
    _set_zone_active(target_frame, false);
    _on_mode_changed();
    _refresh_selection_labels();
    return central;
}

// Chooses a zone's look: an active zone is "hover" whatever is selected, and an inactive one is
// worked out afresh from the selection, so no earlier look has to be remembered. With two folders
// chosen the source zone rests at "selected". Without a workbook the target zone rests at
// "optional" for a new list that needs none from the user, and at "idle" in append mode.
void FileReadApp::_set_zone_active(DropFrame* frame, bool active) {
    // The frame members are null until the layout is built, so a call before that does nothing.
    // The test must stay first, since a null frame would otherwise equal a null source_frame and
    // be dereferenced.
    if (frame == nullptr) {
        return;
    }
    if (active) {
        frame->set_visual_state(QStringLiteral("hover"));
    } else if (frame == source_frame) {
        frame->set_visual_state(source_dirs.isEmpty() ? QStringLiteral("idle")
                                                      : QStringLiteral("selected"));
    } else if (!target_excel.isEmpty()) {
        // From here on the frame is taken to be the target zone; a third zone would need a branch
        // of its own. A chosen workbook is checked before the mode, so it shows as "selected" even
        // where it is optional.
        frame->set_visual_state(QStringLiteral("selected"));
    } else if (_workflow_mode() == WorkflowMode::new_list && !_workbook_required_from_user()) {
        frame->set_visual_state(QStringLiteral("optional"));
    } else {
        frame->set_visual_state(QStringLiteral("idle"));
    }
}

// Treats both zones alike without looking at what is dragged; with false each falls back to its
// own resting look.
void FileReadApp::set_drop_active(bool active) {
    _set_zone_active(source_frame, active);
    _set_zone_active(target_frame, active);
}

// Lights the zones that fit the dragged paths. Both are set on each call, so a zone lit by an
// earlier hover goes out when it no longer fits: with has_xlsx true and has_other false, the
// target zone turns to "hover" and the source zone returns to rest.
void FileReadApp::_show_drop_targets_for_paths(const QStringList& paths) {
    const HoverTargets targets = hover_targets(paths);
    _set_zone_active(source_frame, targets.has_other);
    _set_zone_active(target_frame, targets.has_xlsx);
}

}  // namespace kestrune
