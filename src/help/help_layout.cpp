// The help page: the keys of its texts and the renderer that lays them out for one language.
#include "help/help_layout.h"

#include "base/app_constants.h"
#include "base/feedback_email.h"
#include "base/product_info.h"

#include <initializer_list>

namespace kestrune::help_layout {

namespace {

// The order here is the order on the page. Each name stands for two keys: "faq_empty" is looked up
// as "faq_empty_q" and "faq_empty_a", and both must be in STRING_KEYS or the card shows empty
// text.
const char* const FAQ_TOPICS[] = {"faq_empty",   "faq_sample",        "faq_cancel",  "faq_clear",
                                  "faq_back",    "faq_stop",          "faq_missing", "faq_apply",
                                  "faq_columns", "faq_extra_columns", "faq_privacy"};

// Collects the page as one growing string. Nothing in it escapes its input: texts and content must
// already be HTML. It keeps a reference to the map, which therefore has to outlive the writer.
class PageWriter {
public:
    explicit PageWriter(const TextMap& texts) : _texts(texts) {}

    // An unknown key gives an empty string and no error, so a misspelt key shows up only as a gap
    // in the page.
    QString text(const char* key) const { return _texts.value(QLatin1String(key)); }

    // The content is joined with + and not passed through arg(), so a percent sign followed by a
    // digit in a translated text stays as it is. Without a class the attribute is left out
    // entirely.
    void element(const char* tag, const QString& content, const char* css_class = nullptr) {
        const QString name = QLatin1String(tag);
        const QString attribute =
            css_class == nullptr ? QString()
                                 : QStringLiteral(" class=\"%1\"").arg(QLatin1String(css_class));
        _html += QStringLiteral("<") + name + attribute + QStringLiteral(">") + content +
                 QStringLiteral("</") + name + QStringLiteral(">\n");
    }

    // Gives only the list entries, in the order of the keys. The caller supplies the surrounding
    // list and so decides whether it is numbered.
    QString items(std::initializer_list<const char*> keys) const {
        QString list;
        for (const char* key : keys) {
            list += QStringLiteral("<li>") + text(key) + QStringLiteral("</li>");
        }
        return list;
    }

    void raw(const QString& html) { _html += html; }
    const QString& html() const { return _html; }

private:
    const TextMap& _texts;
    QString _html;
};

// The address is escaped because it lands inside a quoted attribute, and the & between the fields
// of a mail link must be written as an entity there. The label is inserted as it is, so it has to
// be HTML already.
QString link(const QString& href, const QString& label) {
    return QStringLiteral("<a href=\"") + href.toHtmlEscaped() + QStringLiteral("\">") + label +
           QStringLiteral("</a>");
}

}  // namespace

// Built on the first call and shared afterwards. render_help uses this list both to check the
// language's texts and to fill them, so a key that the page uses but that is absent here comes out
// empty even if the language file has it.
const QStringList& STRING_KEYS() {
    static const QStringList keys{"support_subject",
                                  "support_prompt",
                                  "title",
                                  "heading_quick",
                                  "quick_1",
                                  "quick_2",
                                  "quick_3",
                                  "quick_4",
                                  "quick_5",
                                  "after_quick",
                                  "heading_modes",
                                  "new_best",
                                  "new_what",
                                  "new_footer",
                                  "new_settings",
                                  "append_best",
                                  "append_what",
                                  "append_dedupe",
                                  "append_actions",
                                  "template_best",
                                  "template_what",
                                  "template_header",
                                  "template_tip",
                                  "template_settings",
                                  "template_builtin",
                                  "apply_best",
                                  "apply_what",
                                  "apply_review",
                                  "apply_success",
                                  "apply_empty",
                                  "apply_newer",
                                  "apply_backup",
                                  "heading_writeback",
                                  "writeback_intro",
                                  "writeback_recipe_a",
                                  "writeback_recipe_b",
                                  "writeback_recipe_c",
                                  "writeback_rules",
                                  "writeback_iptc_note",
                                  "heading_faq",
                                  "faq_empty_q",
                                  "faq_empty_a",
                                  "faq_sample_q",
                                  "faq_sample_a",
                                  "faq_cancel_q",
                                  "faq_cancel_a",
                                  "faq_clear_q",
                                  "faq_clear_a",
                                  "faq_back_q",
                                  "faq_back_a",
                                  "faq_stop_q",
                                  "faq_stop_a",
                                  "faq_missing_q",
                                  "faq_missing_a",
                                  "faq_apply_q",
                                  "faq_apply_a",
                                  "faq_columns_q",
                                  "faq_columns_a",
                                  "faq_extra_columns_q",
                                  "faq_extra_columns_a",
                                  "faq_privacy_q",
                                  "faq_privacy_a",
                                  "heading_tips",
                                  "tip_types",
                                  "tip_office",
                                  "tip_preserve",
                                  "tip_progress",
                                  "tip_dates",
                                  "tip_prefs",
                                  "tip_inline_help",
                                  "heading_support",
                                  "thanks_using",
                                  "please_rate",
                                  "rate_link",
                                  "need_support",
                                  "support_link",
                                  "feature_welcome",
                                  "suggest_link",
                                  "feature_body",
                                  "thanks_signoff"};
    return keys;
}

// Keys taken from the application's own catalogue and not from the help texts. They serve as the
// values that help texts can refer to, so the help names a button with the same words the window
// shows. The last two are for the mail link with the suggestion.
const QStringList& UI_KEYS() {
    static const QStringList keys{"mode_new",
                                  "mode_append",
                                  "mode_template",
                                  "mode_apply",
                                  "field_scope_label",
                                  "field_scope_photo_basic",
                                  "field_scope_photo_extended",
                                  "button_export_new",
                                  "save_update_selected",
                                  "save_export_copy",
                                  "button_review_apply",
                                  "button_apply_to_files",
                                  "button_retry_save",
                                  "button_cancel_export",
                                  "button_clear",
                                  "button_back",
                                  "menu_suggest_improvement",
                                  "feedback_subject",
                                  "feedback_prompt"};
    return keys;
}

// Works in three steps: collect the interface names, once plain and once escaped; fill every help
// text with the escaped ones; then lay out the page from the filled texts. The two mail links are
// built from the plain names.
QString render_help(const QString& lang, const TextMap& table, const TextMap& strings,
                    const QString& version, const QString& exiftool_version) {
    // Both checks come before any lookup, because value() silently gives an empty string for a
    // missing key.
    require_texts(QStringLiteral("help strings"), lang, strings, STRING_KEYS());
    require_texts(QStringLiteral("catalogue texts"), lang, table, UI_KEYS());

    // Button and mode names go into the page as text, the mail subjects into the mail as is.
    const TextMap version_only{{QStringLiteral("version"), version}};
    TextMap plain_context;
    for (const QString& key : UI_KEYS()) {
        plain_context.insert(key, table.value(key));
    }
    // The subject is itself a template that may contain the version. It replaces the unfilled
    // entry that the loop has just stored, so it must come after the loop and before the escaped
    // copy is made; otherwise a help text quoting the subject would show the placeholder.
    plain_context.insert(
        QStringLiteral("feedback_subject"),
        fill_content_text(table.value(QStringLiteral("feedback_subject")), version_only));
    plain_context.insert(QStringLiteral("version"), version);
    TextMap context;
    for (auto it = plain_context.cbegin(); it != plain_context.cend(); ++it) {
        // A name such as "Save & close" has to appear as text, not be read as markup. Only the
        // inserted values are escaped; the help texts keep their own tags.
        context.insert(it.key(), it.value().toHtmlEscaped());
    }
    TextMap filled;
    for (const QString& key : STRING_KEYS()) {
        filled.insert(key, fill_content_text(strings.value(key), context));
    }

    // Filled from `strings` with the plain values and not taken from `filled`, where an & in a
    // name would already be an entity and would show up as such in the mail's subject line.
    const QString support_mail = build_feedback_mailto(
        fill_content_text(strings.value(QStringLiteral("support_subject")), plain_context),
        strings.value(QStringLiteral("support_prompt")), version, exiftool_version, lang);
    // The subject was already filled when it was put into `plain_context`, so it is used here
    // without another pass.
    const QString idea_mail = build_feedback_mailto(
        plain_context.value(QStringLiteral("feedback_subject")),
        plain_context.value(QStringLiteral("feedback_prompt")), version, exiftool_version, lang);

    // The writer refers to `filled`, which is complete by now and lives until the function
    // returns.
    PageWriter page(filled);
    page.element("h2", page.text("title"));
    // Despite its key this text stands directly under the title, above the quick steps.
    page.element("p", page.text("after_quick"), "secondary");
    page.element("h3", page.text("heading_quick"));
    page.element("div",
                 QStringLiteral("<ol>") +
                     page.items({"quick_1", "quick_2", "quick_3", "quick_4", "quick_5"}) +
                     QStringLiteral("</ol>"),
                 "help-card");

    page.element("h3", page.text("heading_modes"));
    // One card covers two modes: the template mode comes as a second heading without a number,
    // after the paragraph on built-in templates. The numbers 1 to 3 are written out in these three
    // calls, so adding or moving a mode means renumbering by hand. Mode names come from `context`,
    // the escaped copy, since they go straight into the HTML.
    page.element("div",
                 QStringLiteral("<h4>1. ") + context.value(QStringLiteral("mode_new")) +
                     QStringLiteral("</h4><ul>") +
                     page.items({"new_best", "new_what", "new_footer", "new_settings"}) +
                     QStringLiteral("</ul><p>") + page.text("template_builtin") +
                     QStringLiteral("</p><h4>") + context.value(QStringLiteral("mode_template")) +
                     QStringLiteral("</h4><ul>") +
                     page.items({"template_best", "template_what", "template_header",
                                 "template_tip", "template_settings"}) +
                     QStringLiteral("</ul>"),
                 "help-card");
    page.element("div",
                 QStringLiteral("<h4>2. ") + context.value(QStringLiteral("mode_append")) +
                     QStringLiteral("</h4><ul>") +
                     page.items({"append_best", "append_what", "append_dedupe", "append_actions"}) +
                     QStringLiteral("</ul>"),
                 "help-card");
    page.element("div",
                 QStringLiteral("<h4>3. ") + context.value(QStringLiteral("mode_apply")) +
                     QStringLiteral("</h4><ul>") +
                     page.items({"apply_best", "apply_what", "apply_review", "apply_success",
                                 "apply_empty", "apply_newer", "apply_backup"}) +
                     QStringLiteral("</ul>"),
                 "help-card");

    page.element("h3", page.text("heading_writeback"));
    page.element("p", page.text("writeback_intro"));
    for (const char* recipe : {"writeback_recipe_a", "writeback_recipe_b", "writeback_recipe_c"}) {
        page.element("div", page.text(recipe), "help-card");
    }
    page.element("div", page.text("writeback_rules"), "help-warning");
    page.element("div", page.text("writeback_iptc_note"), "help-note");

    page.element("h3", page.text("heading_faq"));
    for (const char* topic : FAQ_TOPICS) {
        const QString name = QLatin1String(topic);
        // Uses `filled` directly because these keys are put together at run time, while
        // page.text() takes a plain C string.
        page.element("div",
                     QStringLiteral("<p><b>") + filled.value(name + QStringLiteral("_q")) +
                         QStringLiteral("</b><br>") + filled.value(name + QStringLiteral("_a")) +
                         QStringLiteral("</p>"),
                     "help-card");
    }

    page.element("h3", page.text("heading_tips"));
    page.element("ul", page.items({"tip_types", "tip_office", "tip_preserve", "tip_progress",
                                   "tip_dates", "tip_prefs", "tip_inline_help"}));
    // A rule has no closing tag, so element() cannot write it.
    page.raw(QStringLiteral("<hr>\n"));

    page.element("h2", page.text("heading_support"));
    page.element("p", page.text("thanks_using"));
    page.element("p", page.text("please_rate"));
    page.element("p", link(QString::fromLatin1(APP_STORE_URL), page.text("rate_link")));
    // The mail address is still unescaped at this point; link() escapes it, and doing so earlier
    // as well would break its separators.
    page.element("p", QStringLiteral("<b>") + page.text("need_support") +
                          QStringLiteral("</b><br>") +
                          link(support_mail, page.text("support_link")));
    page.element("p", QStringLiteral("<b>") + page.text("feature_welcome") +
                          QStringLiteral("</b><br>") + link(idea_mail, page.text("suggest_link")) +
                          QStringLiteral("<br>") + page.text("feature_body"));
    page.element("p", page.text("thanks_signoff"));
    return page.html();
}

// Reads the texts of exactly this language; choosing another one is left to load_help_content.
QString get_help_content(const QString& lang, const QString& version,
                         const QString& exiftool_version) {
    const TextMap strings = read_language_content(QStringLiteral("help"), lang);
    return render_help(lang, language_catalogue(lang), strings, version, exiftool_version);
}

QString load_help_content(const QString& lang, const QString& exiftool_version) {
    const QString version = QString::fromLatin1(VERSION_NUMBER);
    // The callback works with the `code` it is given and not with `lang`, so the help texts, the
    // button names and the language passed to the mails all belong to the same attempt.
    return render_with_fallback(lang, [&](const QString& code) {
        return get_help_content(code, version, exiftool_version);
    });
}

}  // namespace kestrune::help_layout
