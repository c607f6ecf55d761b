// Appearance preference, the light and dark palettes, the application style sheet and rich text.
#include "theme/theme.h"

#include "base/settings_store.h"

#include <QRegularExpression>
#include <array>

namespace kestrune::theme {

namespace {

// Turns a preference text into colours and into the style text built from them. A preference is
// first normalised, then resolved to "light" or "dark", and that word picks one of two palettes
// built from the table below. The style functions fill templates from the chosen palette and
// return plain strings, so nothing here touches a widget. The one piece of state that changes is
// the probe that answers for "system"; it is asked again at each call, so text built earlier keeps
// its old colours until the caller builds it anew.
struct PaletteEntry {
    const char* name;
    // The dark colour stands before the light one. Both are plain strings, so a row written the
    // other way round still compiles and merely swaps the two looks: "text" is the pale #F2F4F7 on
    // dark and the near-black #1D1D1F on light.
    const char* dark;
    const char* light;
};

// The size must follow the number of rows. Too many rows fail to compile, but too few leave null
// entries at the end, which would enter both palettes as an empty name with an empty colour. A
// name may hold just lower-case letters and underscores, because fill_palette looks for no other
// characters between the braces.
constexpr std::array<PaletteEntry, 66> PALETTE_ENTRIES{{
    {"window_bg", "#181A1F", "#F5F5F7"},
    {"header_bg", "#21242A", "#FFFFFF"},
    {"header_border", "#30343B", "#D2D2D7"},
    {"card_bg", "#22252B", "#FFFFFF"},
    {"card_border", "#32363E", "#D2D2D7"},
    {"text", "#F2F4F7", "#1D1D1F"},
    {"text_secondary", "#9BA2AE", "#6E6E73"},
    {"text_muted", "#A3A9B4", "#636366"},
    {"accent", "#3B8EEA", "#1677D2"},
    {"accent_text", "#70B1FF", "#0B5FB8"},
    {"accent_fill", "#183B62", "#E8F1FC"},
    {"accent_border", "#285A8E", "#8FBFED"},
    {"accent_soft", "#9BCBFF", "#0B5FB8"},
    {"drop_bg", "#1D2025", "#FFFFFF"},
    {"drop_border", "#515965", "#C7C7CC"},
    {"drop_hover_bg", "#1B2D43", "#EAF3FC"},
    {"drop_selected_bg", "#20242A", "#F3F8FD"},
    {"drop_optional_bg", "#1D1F23", "#FAFAFA"},
    {"drop_optional_border", "#383D45", "#D2D2D7"},
    {"drop_current_bg", "#1B2430", "#EEF5FC"},
    {"waiting_bg", "#1E2126", "#F7F7F8"},
    {"waiting_border", "#2C3037", "#E5E5EA"},
    {"badge_bg", "#2B2F36", "#E8E8ED"},
    {"badge_border", "#3B4049", "#D2D2D7"},
    {"badge_text", "#AAB1BC", "#5E5E63"},
    {"warning_text", "#FFBE65", "#9A6700"},
    {"warning_bg", "#402D18", "#FFF6E5"},
    {"warning_border", "#694821", "#E8C37A"},
    {"mode_bg", "#1D2025", "#FFFFFF"},
    {"mode_border", "#363B44", "#D2D2D7"},
    {"mode_hover_bg", "#242932", "#F5F5F7"},
    {"mode_hover_border", "#505A68", "#AEAEB2"},
    {"mode_selected_bg", "#222832", "#F3F8FD"},
    {"indicator_border", "#68717D", "#AEAEB2"},
    {"list_item_bg", "#1D2025", "#FFFFFF"},
    {"list_item_border", "#303640", "#E5E5EA"},
    {"list_item_hover", "#252A32", "#F5F5F7"},
    {"list_item_hover_border", "#414956", "#C7C7CC"},
    {"status_bg", "#1D2025", "#FFFFFF"},
    {"status_border", "#30343C", "#D2D2D7"},
    {"status_warning_bg", "#2C251C", "#FFF6E5"},
    {"status_warning_border", "#554126", "#E8C37A"},
    {"status_ready_bg", "#182B42", "#EAF3FC"},
    {"progress_track", "#3A404A", "#E5E5EA"},
    {"action_bar_bg", "#181A1F", "#F5F5F7"},
    {"action_bar_border", "#2C3037", "#D2D2D7"},
    {"button_text", "#E8EBEF", "#1D1D1F"},
    {"button_bg", "#2A2E35", "#E8E8ED"},
    {"button_border", "#3A404A", "#D2D2D7"},
    {"button_hover", "#333842", "#DEDEE3"},
    {"button_hover_border", "#4A5260", "#C7C7CC"},
    {"button_pressed", "#23272E", "#D2D2D7"},
    {"primary_bg", "#1677D2", "#1677D2"},
    {"primary_hover", "#2589E7", "#2589E7"},
    {"primary_pressed", "#0F65B7", "#0F65B7"},
    {"primary_border", "#2589E7", "#2589E7"},
    {"disabled_text", "#737B87", "#8E8E93"},
    {"disabled_bg", "#292D33", "#E5E5EA"},
    {"disabled_border", "#343941", "#D2D2D7"},
    {"secondary_border", "#383E47", "#D2D2D7"},
    {"combo_bg", "#272B32", "#FFFFFF"},
    {"combo_border", "#3B424C", "#C7C7CC"},
    {"group_border", "#343943", "#D2D2D7"},
    {"scroll_handle", "#454B55", "#C7C7CC"},
    {"heading", "#9BCBFF", "#0B5FB8"},
    {"link", "#70B1FF", "#0B5FB8"},
}};

// Takes the name and one of the two colour columns from each row, so both palettes get the same
// set of names and a template that fills completely in one look does so in the other.
Palette make_palette(bool dark) {
    Palette palette;
    for (const PaletteEntry& entry : PALETTE_ENTRIES) {
        // Inserting under a name that is already there replaces its colour, so of two rows with
        // the same name the later one would win without any notice.
        palette.insert(QString::fromLatin1(entry.name),
                       QString::fromLatin1(dark ? entry.dark : entry.light));
    }
    return palette;
}

// One rule per line; selectors with more attributes win over plainer ones by specificity,
// whatever their order.
constexpr char STYLESHEET_TEMPLATE[] =
    R"(QMainWindow, QDialog { background-color: {window_bg}; color: {text}; }
QWidget#central_widget, QWidget#workflowContent { background-color: {window_bg}; }
QScrollArea#workflowScroll { background: transparent; border: none; }
QScrollArea#workflowScroll > QWidget > QWidget { background-color: {window_bg}; }
QLabel { color: {text}; background: transparent; }
QLabel[role="secondary"] { color: {text_secondary}; }
QLabel[role="stepBadge"] { color: {accent_text}; background-color: {accent_fill}; border: 1px solid {accent_border}; border-radius: 11px; font-size: 11px; font-weight: 700; padding: 0px; }
QLabel[role="stepBadge"][stepState="waiting"] { color: {text_muted}; background-color: {badge_bg}; border-color: {badge_border}; }
QLabel[role="stepBadge"][stepState="done"] { color: {accent_soft}; background-color: {accent_fill}; border-color: {accent_border}; }
QFrame[workflowCard="true"][emphasis="current"] { border-color: {accent}; }
QFrame[workflowCard="true"][emphasis="waiting"] { background-color: {waiting_bg}; border-color: {waiting_border}; }
QLabel[role="stateBadge"] { color: {badge_text}; background-color: {badge_bg}; border: 1px solid {badge_border}; border-radius: 9px; font-size: 9px; font-weight: 700; padding: 2px 7px; }
QLabel[role="stateBadge"][state="required"] { color: {warning_text}; background-color: {warning_bg}; border-color: {warning_border}; }
QLabel[role="stateBadge"][state="selected"] { color: {accent_soft}; background-color: {accent_fill}; border-color: {accent_border}; }
QFrame#appHeader { background-color: {header_bg}; border: 1px solid {header_border}; border-radius: 15px; }
QFrame[workflowCard="true"] { background-color: {card_bg}; border: 1px solid {card_border}; border-radius: 15px; }
QFrame#source_frame, QFrame#target_frame { background-color: {drop_bg}; border: 1px dashed {drop_border}; border-radius: 11px; }
QFrame#source_frame[dropState="hover"], QFrame#target_frame[dropState="hover"] { background-color: {drop_hover_bg}; border: 2px solid {accent}; }
QFrame#source_frame[dropState="selected"], QFrame#target_frame[dropState="selected"] { background-color: {drop_selected_bg}; border: 1px solid {accent}; }
QFrame#target_frame[dropState="optional"] { background-color: {drop_optional_bg}; border-color: {drop_optional_border}; }
QFrame#source_frame[dropState="current"], QFrame#target_frame[dropState="current"] { background-color: {drop_current_bg}; border: 1px dashed {accent}; }
QFrame#source_frame:focus, QFrame#target_frame:focus { border: 2px solid {accent_text}; }
QFrame#source_frame:disabled, QFrame#target_frame:disabled { background-color: {disabled_bg}; border-color: {disabled_border}; }
QFrame[modeCard="true"] { background-color: {mode_bg}; border: 1px solid {mode_border}; border-radius: 11px; }
QFrame[modeCard="true"][hovered="true"] { background-color: {mode_hover_bg}; border-color: {mode_hover_border}; }
QFrame[modeCard="true"][selected="true"] { background-color: {mode_selected_bg}; border: 1px solid {accent}; }
QFrame[modeCard="true"][focused="true"] { border: 2px solid {accent_text}; }
QFrame[modeCard="true"]:disabled { background-color: {disabled_bg}; }
QFrame#modeIndicator { background-color: transparent; border: 2px solid {indicator_border}; border-radius: 7px; }
QFrame#modeIndicator[selected="true"] { background-color: {accent}; border: 3px solid {accent_soft}; }
QFrame#modeIndicator[selected="true"]:disabled { background-color: {disabled_text}; border-color: {disabled_border}; }
QListWidget#sourceList { background-color: transparent; border: none; outline: none; color: {text}; padding: 0px; }
QListWidget#sourceList::item { background-color: {list_item_bg}; border: 1px solid {list_item_border}; border-radius: 8px; padding: 7px 10px; margin-top: 3px; }
QListWidget#sourceList::item:hover { background-color: {list_item_hover}; border-color: {list_item_hover_border}; }
QFrame#fileCard { background-color: {drop_bg}; border: 1px solid {accent}; border-radius: 9px; }
QFrame#statusBar { background-color: {status_bg}; border: 1px solid {status_border}; border-radius: 10px; }
QFrame#statusBar[state="warning"] { background-color: {status_warning_bg}; border-color: {status_warning_border}; }
QFrame#statusBar[state="ready"] { background-color: {status_ready_bg}; border-color: {accent_border}; }
QProgressBar#statusProgress { background-color: {progress_track}; border: none; border-radius: 2px; max-height: 4px; }
QProgressBar#statusProgress::chunk { background-color: {accent}; border-radius: 2px; }
QFrame#actionBar { background-color: {action_bar_bg}; border-top: 1px solid {action_bar_border}; }
QPushButton { color: {button_text}; background-color: {button_bg}; border: 1px solid {button_border}; border-radius: 8px; padding: 7px 14px; min-height: 18px; }
QPushButton:hover { background-color: {button_hover}; border-color: {button_hover_border}; }
QPushButton:pressed { background-color: {button_pressed}; }
QPushButton:focus { border: 2px solid {accent_text}; }
QPushButton:disabled { color: {disabled_text}; background-color: {disabled_bg}; border-color: {disabled_border}; }
QPushButton#primaryButton { color: white; background-color: {primary_bg}; border: 1px solid {primary_border}; border-radius: 9px; font-weight: 700; padding: 9px 20px; }
QPushButton#primaryButton:hover { background-color: {primary_hover}; }
QPushButton#primaryButton:pressed { background-color: {primary_pressed}; }
QPushButton#primaryButton:disabled { color: {disabled_text}; background-color: {disabled_bg}; border-color: {disabled_border}; }
QPushButton#secondaryButton { background-color: transparent; border-color: {secondary_border}; }
QPushButton#secondaryButton:hover { background-color: {button_hover}; border-color: {button_hover_border}; }
QPushButton#secondaryButton:disabled { color: {disabled_text}; border-color: {disabled_border}; }
QPushButton#rowRemoveButton { color: {text_muted}; background-color: transparent; border: none; border-radius: 10px; padding: 0; min-width: 20px; max-width: 20px; min-height: 20px; max-height: 20px; font-size: 13px; }
QPushButton#rowRemoveButton:hover { color: {text}; background-color: {button_hover}; }
QPushButton#rowRemoveButton:disabled { color: {disabled_text}; }
QPushButton#rowRemoveButton:focus { color: {text}; border: 2px solid {accent_text}; }
QPushButton#secondaryButton:focus { border: 2px solid {accent_text}; }
QPushButton#primaryButton:focus { border: 2px solid {text}; }
QToolButton#themeToggle { color: {button_text}; background-color: {button_bg}; border: 1px solid {button_border}; border-radius: 16px; padding: 4px; }
QToolButton#themeToggle:hover { background-color: {button_hover}; border-color: {button_hover_border}; }
QToolButton#themeToggle:focus { border: 2px solid {accent_text}; }
QToolButton#inlineHelpButton { color: {button_text}; background-color: transparent; border: 1px solid {button_border}; border-radius: 10px; font-size: 11px; font-weight: 600; padding: 0px; }
QToolButton#inlineHelpButton:hover { color: {text}; background-color: {button_hover}; border-color: {button_hover_border}; }
QToolButton#inlineHelpButton:focus { border: 2px solid {accent_text}; }
QComboBox { color: {text}; background-color: {combo_bg}; border: 1px solid {combo_border}; border-radius: 7px; padding: 6px 10px; }
QComboBox:focus { border: 2px solid {accent_text}; }
QComboBox:disabled { color: {disabled_text}; background-color: {disabled_bg}; border-color: {disabled_border}; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 16px; border: none; background: transparent; }
QComboBox QAbstractItemView { color: {text}; background-color: {combo_bg}; border: 1px solid {combo_border}; outline: none; selection-color: {text}; selection-background-color: {accent_fill}; }
QLabel:disabled { color: {disabled_text}; }
QToolTip { color: {text}; background-color: {card_bg}; border: 1px solid {card_border}; padding: 4px; }
QMenuBar { color: {text}; background-color: {window_bg}; }
QMenuBar::item:selected { background-color: {button_hover}; }
QMenu { color: {text}; background-color: {card_bg}; border: 1px solid {card_border}; }
QMenu::item:selected { color: {text}; background-color: {accent_fill}; }
QMenu::item:disabled { color: {disabled_text}; }
QMenu::separator { height: 1px; background: {card_border}; margin: 4px 8px; }
QRadioButton, QCheckBox { color: {text}; spacing: 6px; }
QRadioButton::indicator { width: 10px; height: 10px; border-radius: 7px; border: 2px solid {indicator_border}; background-color: {combo_bg}; }
QRadioButton::indicator:checked { background-color: {accent}; border: 2px solid {accent_soft}; }
QRadioButton::indicator:focus { border-color: {accent_text}; }
QGroupBox { color: {text}; border: 1px solid {group_border}; border-radius: 10px; margin-top: 9px; padding-top: 9px; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }
QScrollBar:vertical { background: transparent; width: 9px; margin: 2px; }
QScrollBar::handle:vertical { background: {scroll_handle}; min-height: 30px; border-radius: 4px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
)";

// Compact on purpose: Qt's rich-text engine reads it as it is, and it stays short in the page.
constexpr char RICH_TEXT_STYLE[] =
    "body{color:{text};background-color:{window_bg};font-size:13px;line-height:145%;}"
    "h2,h3,h4{color:{heading};}"
    "h2{font-size:22px;margin:8px 0 14px 0;}"
    "h3{font-size:17px;margin:22px 0 9px 0;}"
    "h4{font-size:14px;margin:14px 0 6px 0;}"
    "p{margin:6px 0 9px 0;}"
    "li{margin:4px 0;}"
    "ul,ol{margin:6px 0 12px 20px;}"
    "a{color:{link};}"
    "code{color:{text};background-color:{card_bg};}"
    ".help-card{background-color:{card_bg};border:1px solid {card_border};padding:10px;"
    "margin:8px 0;}"
    ".help-note{background-color:{accent_fill};border:1px solid {accent_border};padding:10px;"
    "margin:10px 0;}"
    ".help-warning{background-color:{warning_bg};border:1px solid {warning_border};"
    "padding:10px;margin:10px 0;}"
    ".secondary{color:{text_secondary};}"
    "hr{margin:22px 0;}";

// The probe lives inside a function so that it exists before its first use, even when that use
// comes from another file's static initialisation. The reference is writable:
// set_system_dark_probe assigns through it and system_is_dark calls through it. There is no lock,
// so replacing the probe must not overlap with a call from another thread.
std::function<bool()>& dark_probe() {
    static std::function<bool()> probe;
    return probe;
}

}  // namespace

// This list decides what normalize_preference accepts. Adding a word here is not enough for a new
// look: effective_theme would pass that word through unchanged, and palette_for would treat it as
// light because it is not "dark".
const QStringList& PREF_CYCLE() {
    static const QStringList cycle{QString::fromLatin1(PREF_SYSTEM),
                                   QString::fromLatin1(PREF_LIGHT), QString::fromLatin1(PREF_DARK)};
    return cycle;
}

// Built on the first call and kept until the program ends, so callers may hold the reference;
// palette_for relies on this when it returns one.
const Palette& DARK() {
    static const Palette palette = make_palette(true);
    return palette;
}

// Built separately from the dark palette on its own first call, with the same lifetime.
const Palette& LIGHT() {
    static const Palette palette = make_palette(false);
    return palette;
}

// Normalising twice gives the same result as once, so the functions here can each normalise their
// argument without caring whether a caller already did. For example, "  Dark " becomes "dark",
// while "blue" and an empty or null text become "system".
QString normalize_preference(const QString& value) {
    // The lookup in the list is case-sensitive and compares whole texts, so trimming and
    // lower-casing have to come first.
    const QString text = value.trimmed().toLower();
    return PREF_CYCLE().contains(text) ? text : QString::fromLatin1(PREF_SYSTEM);
}

// Whatever text the settings yield is normalised on the way out, so a hand-edited or outdated
// entry reads as "system". The stored entry itself stays as it is until write_preference replaces
// it.
QString read_preference(const QSettings& settings) {
    return normalize_preference(
        settings_string(settings, QString::fromLatin1(PREF_KEY), QString::fromLatin1(PREF_SYSTEM)));
}

// An unknown preference is stored as "system", not rejected. The caller should go on with the
// returned text, since it can differ from the one passed in.
QString write_preference(QSettings& settings, const QString& preference) {
    const QString value = normalize_preference(preference);
    // QSettings keeps the new value in memory and writes it to permanent storage later; no sync is
    // forced here.
    settings.setValue(QString::fromLatin1(PREF_KEY), value);
    return value;
}

// Works from the look on screen, not from the preference's name. On a dark system "system" gives
// "light", and "light" gives "system" again, so the button alternates between those two; an
// explicit "dark" also goes to "light". On a light system the pair is "system" and "dark".
QString next_preference(const QString& preference) {
    const QString target = effective_theme(preference) == u"dark" ? QString::fromLatin1(PREF_LIGHT)
                                                                  : QString::fromLatin1(PREF_DARK);
    // This is the look that "system" would give right now, asked independently of the current
    // preference, which may be an explicit "light" or "dark".
    const QString system_look =
        system_is_dark() ? QString::fromLatin1(PREF_DARK) : QString::fromLatin1(PREF_LIGHT);
    // When the wanted look is also the system's, "system" is returned so that the application goes
    // on following later changes instead of being pinned to an explicit choice.
    return target == system_look ? QString::fromLatin1(PREF_SYSTEM) : target;
}

bool system_is_dark() {
    const std::function<bool()>& probe = dark_probe();
    // Calling an empty std::function throws, so the test has to come before the call.
    return probe ? probe() : false;
}

// The new probe takes effect at the next question. Nothing is restyled here, so style sheets built
// with the old answer have to be rebuilt by the caller.
void set_system_dark_probe(std::function<bool()> probe) {
    dark_probe() = std::move(probe);
}

// Depends on its arguments alone, so each combination can be tested without a running GUI. Suppose
// the platform has no reading, the application has set dark, Qt therefore reports dark, and light
// was seen before: the result is light. The result can still be unknown when the chosen source is.
Scheme system_scheme(Scheme platform_own, Scheme reported, bool application_scheme_set,
                     Scheme last_seen) {
    // A direct reading from the platform comes first because an application scheme cannot colour
    // it.
    if (platform_own != Scheme::unknown) {
        return platform_own;
    }
    // Once the application has set a scheme, the reported one may just echo that choice, so the
    // last value seen before it is used instead.
    return application_scheme_set ? last_seen : reported;
}

// Resolves "system" through the probe and leaves the explicit choices alone, so the probe is not
// asked for "light" or "dark". With the current three preferences the result is one of those two
// words, which lets callers compare it with "dark" and take anything else as light.
QString effective_theme(const QString& preference) {
    const QString normalized = normalize_preference(preference);
    if (normalized == u"system") {
        return system_is_dark() ? QString::fromLatin1(PREF_DARK) : QString::fromLatin1(PREF_LIGHT);
    }
    return normalized;
}

// Returns a reference to one of the two long-lived palettes, so no colours are copied. The choice
// holds for this moment only; under "system" a later call may return the other palette.
const Palette& palette_for(const QString& preference) {
    return effective_theme(preference) == u"dark" ? DARK() : LIGHT();
}

// Copies the text in pieces, with `last` marking the end of what has been written so far. For
// "a{link}b" the match spans 1 to 7: "a" is added, then the colour, `last` becomes 7, and the tail
// "b" follows after the loop.
QString fill_palette(const QString& text, const Palette& palette) {
    // The pattern needs a closing brace straight after the name, which is what tells a placeholder
    // from a style rule. In "body{color:{text};" the first brace fails at the colon, and {text}
    // matches. The expression is static so that it is compiled once.
    static const QRegularExpression placeholder(QStringLiteral("\\{([a-z_]+)\\}"));
    QString result;
    // Just a starting size: {text} is 6 characters and a colour is 7, so the result may outgrow
    // it.
    result.reserve(text.size());
    qsizetype last = 0;
    // Matching runs over the original text, so colours already inserted are not searched again.
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const auto found = palette.constFind(match.captured(1));
        if (found == palette.constEnd()) {
            // An unknown name is skipped without moving `last`, so the placeholder reaches the
            // result unchanged as part of the next piece copied. A misspelt name therefore shows
            // up in the finished text instead of vanishing.
            continue;
        }
        result += QStringView(text).mid(last, match.capturedStart() - last);
        result += *found;
        last = match.capturedEnd();
    }
    // Adds what follows the last replacement, or the whole text when nothing was replaced.
    result += QStringView(text).mid(last);
    return result;
}

// Converted from the literal once and then shared. The conversion reads one byte as one character,
// so the template must stay within Latin-1.
const QString& APP_STYLESHEET_TEMPLATE() {
    static const QString text = QString::fromLatin1(STYLESHEET_TEMPLATE);
    return text;
}

// Fills the complete template on each call and keeps no cache. The result has to be set on the
// application by the caller, again after each change of look.
QString build_app_stylesheet(const QString& preference) {
    return fill_palette(APP_STYLESHEET_TEMPLATE(), palette_for(preference));
}

// The fragment goes into the body as it is, neither escaped nor filled, so a {text} inside it
// stays literal.
QString style_rich_text(const QString& html, const QString& preference) {
    // One palette serves both fills, so the style block and the body's inline style agree even if
    // the probe's answer changes in between.
    const Palette& palette = palette_for(preference);
    return QStringLiteral("<html><head><style>%1</style></head><body style=\"%2\">%3</body></html>")
        .arg(fill_palette(QString::fromLatin1(RICH_TEXT_STYLE), palette),
             fill_palette(QStringLiteral("color:{text};background-color:{window_bg};"), palette),
             html);
}

// The text is inserted as markup, so a caller with plain text must escape "<" and "&" first. The
// colour is written into the paragraph itself, which means the fragment has to be built again when
// the look changes.
QString secondary_html(const QString& text, const QString& preference) {
    return QStringLiteral("<p style=\"color: %1; font-size: 11px; margin-left: 20px;\">%2</p>")
        .arg(palette_for(preference).value(QStringLiteral("text_secondary")), text);
}

// Both rules select by the object name dialogScroll, so they do nothing on a scroll area with
// another name. The second reaches two levels down, past the viewport to the content widget inside
// it.
QString dialog_scroll_area_style(const QString& preference) {
    return fill_palette(
        QStringLiteral("QScrollArea#dialogScroll { background-color: {window_bg}; border: none; }\n"
                       "QScrollArea#dialogScroll > QWidget > QWidget "
                       "{ background-color: {window_bg}; }\n"),
        palette_for(preference));
}

// Bare declarations without a selector apply to whichever widget receives them, so no object name
// is needed here.
QString dialog_rich_label_style(const QString& preference) {
    return fill_palette(QStringLiteral("color: {text}; background-color: {window_bg};"),
                        palette_for(preference));
}

// "system" gives theme_tooltip_system on macOS and theme_tooltip_system_other elsewhere; "dark"
// gives theme_tooltip_dark on both. The platform is a parameter so that either answer can be
// checked on any machine.
QString tooltip_key(const QString& preference, bool on_macos) {
    const QString normalized = normalize_preference(preference);
    if (normalized == u"system" && !on_macos) {
        return QStringLiteral("theme_tooltip_system_other");
    }
    // The key is put together from the normalised preference, so an unknown text yields the key
    // for "system", and a new preference would need a catalogue entry of its own.
    return QStringLiteral("theme_tooltip_") + normalized;
}

}  // namespace kestrune::theme
