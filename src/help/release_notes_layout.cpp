// The release notes: the keys of their texts and the renderer that lays them out.
#include "help/release_notes_layout.h"

#include "base/feedback_email.h"
#include "base/product_info.h"
#include "translations/translations.h"

#include <initializer_list>

namespace kestrune::release_notes_layout {

namespace {

// Builds the release notes page as one HTML string in a fixed section order. Loading runs from the
// language choice through the data file to the renderer, which checks that the texts are complete,
// fills in the version, builds the support mail link and then appends headings, lists and
// paragraphs. A HelpContentError at any of these steps drops the whole page, and the loader tries
// the next language. Nothing is kept between calls but the key list.
QString bulleted(const TextMap& texts, std::initializer_list<const char*> keys) {
    QString list = QStringLiteral("<ul>");
    for (const char* key : keys) {
        // A key absent from the map would give an empty bullet without an error, so the keys
        // passed here must also stand in STRING_KEYS, which is checked beforehand.
        list += QStringLiteral("<li>") + texts.value(QLatin1String(key)) + QStringLiteral("</li>");
    }
    return list + QStringLiteral("</ul>\n");
}

// One arg call replaces both %1 markers, so level 3 and "Tip" give <h3>Tip</h3>. The text goes in
// last, so a percent marker inside it is not replaced.
QString heading(int level, const QString& text) {
    return QStringLiteral("<h%1>%2</h%1>\n").arg(level).arg(text);
}

}  // namespace

const QStringList& STRING_KEYS() {
    // This list decides which texts are required and filled, not where they appear: the renderer
    // names each key again in page order. A key added to the page but not here would come out
    // empty, and a key left here after its use is gone must still be supplied by every language.
    static const QStringList keys{"support_subject",
                                  "support_prompt",
                                  "title",
                                  "feat_apply_read",
                                  "feat_newer",
                                  "feat_office_skip",
                                  "feat_save_back",
                                  "feat_privacy",
                                  "heading_122",
                                  "feat_templates",
                                  "feat_preview_counts",
                                  "feat_success_log",
                                  "feat_inline_help",
                                  "heading_121",
                                  "fix_preview",
                                  "fix_silent",
                                  "fix_help",
                                  "heading_120",
                                  "heading_workflow",
                                  "workflow_zones",
                                  "workflow_drop",
                                  "workflow_one_click",
                                  "workflow_same_file",
                                  "workflow_retry",
                                  "heading_excel",
                                  "excel_append",
                                  "excel_template",
                                  "excel_preserve",
                                  "excel_atomic",
                                  "excel_sourcefile",
                                  "heading_apply",
                                  "apply_roundtrip",
                                  "apply_review",
                                  "apply_empty",
                                  "apply_backup",
                                  "heading_template",
                                  "template_headers",
                                  "template_warning",
                                  "template_groups",
                                  "heading_settings",
                                  "settings_store",
                                  "settings_reuse",
                                  "settings_ask",
                                  "heading_tip",
                                  "tip_body",
                                  "heading_support",
                                  "thanks_using",
                                  "rate_link",
                                  "need_support",
                                  "support_link",
                                  "thanks_signoff"};
    return keys;
}

QString render_release_notes(const QString& lang, const TextMap& strings, const QString& version,
                             const QString& exiftool_version) {
    // Must come before the lookups below, since value() returns an empty string for a missing key.
    // Only presence is checked: a key with an empty text passes.
    require_texts(QStringLiteral("release note strings"), lang, strings, STRING_KEYS());
    // The version is needed in two forms. The mail subject is not HTML and takes it as it is,
    // while the page takes it escaped: a version "2 & 3" becomes "2 &amp; 3" there.
    const TextMap plain_context{{QStringLiteral("version"), version}};
    const TextMap context{{QStringLiteral("version"), version.toHtmlEscaped()}};
    TextMap s;
    for (const QString& key : STRING_KEYS()) {
        // Only the version is escaped. The texts go into the page as they stand, so they can carry
        // markup, and a literal & or < in them has to be written as an entity. The two mail texts
        // are filled here too, so an unknown placeholder in them also fails the page.
        s.insert(key, fill_content_text(strings.value(key), context));
    }
    // Built from the raw strings rather than from s, which holds the HTML form of the version. The
    // prompt is handed over with its placeholders unfilled.
    const QString support_mail = build_feedback_mailto(
        fill_content_text(strings.value(QStringLiteral("support_subject")), plain_context),
        strings.value(QStringLiteral("support_prompt")), version, exiftool_version, lang);

    QString html = heading(2, s.value(QStringLiteral("title")));
    html += bulleted(
        s, {"feat_apply_read", "feat_newer", "feat_office_skip", "feat_save_back", "feat_privacy"});
    html += heading(2, s.value(QStringLiteral("heading_122")));
    html += bulleted(
        s, {"feat_templates", "feat_preview_counts", "feat_success_log", "feat_inline_help"});
    html += heading(2, s.value(QStringLiteral("heading_121")));
    html += bulleted(s, {"fix_preview", "fix_silent", "fix_help"});
    // This heading has no list of its own; the level 3 sections that follow belong under it.
    html += heading(2, s.value(QStringLiteral("heading_120")));
    html += heading(3, s.value(QStringLiteral("heading_workflow")));
    html += bulleted(s, {"workflow_zones", "workflow_drop", "workflow_one_click",
                         "workflow_same_file", "workflow_retry"});
    html += heading(3, s.value(QStringLiteral("heading_excel")));
    html += bulleted(s, {"excel_append", "excel_template", "excel_preserve", "excel_atomic",
                         "excel_sourcefile"});
    html += heading(3, s.value(QStringLiteral("heading_apply")));
    html += bulleted(s, {"apply_roundtrip", "apply_review", "apply_empty", "apply_backup"});
    html += heading(3, s.value(QStringLiteral("heading_template")));
    html += bulleted(s, {"template_headers", "template_warning", "template_groups"});
    html += heading(3, s.value(QStringLiteral("heading_settings")));
    html += bulleted(s, {"settings_store", "settings_reuse", "settings_ask"});
    html += heading(3, s.value(QStringLiteral("heading_tip")));
    html += QStringLiteral("<p>") + s.value(QStringLiteral("tip_body")) + QStringLiteral("</p>\n");
    html += QStringLiteral("<hr>\n");
    html += heading(3, s.value(QStringLiteral("heading_support")));
    html +=
        QStringLiteral("<p>") + s.value(QStringLiteral("thanks_using")) + QStringLiteral("</p>\n");
    // The address stands inside a quoted attribute, so it is escaped: a quote would end the
    // attribute early, and & has to appear as &amp;.
    html += QStringLiteral("<p><a href=\"") + QString::fromLatin1(APP_STORE_URL).toHtmlEscaped() +
            QStringLiteral("\">") + s.value(QStringLiteral("rate_link")) +
            QStringLiteral("</a></p>\n");
    // The mail link is escaped as a whole only now, on entering the attribute. Escaping it earlier
    // as well would turn &amp; into &amp;amp; and break the link.
    html += QStringLiteral("<p><b>") + s.value(QStringLiteral("need_support")) +
            QStringLiteral("</b><br><a href=\"") + support_mail.toHtmlEscaped() +
            QStringLiteral("\">") + s.value(QStringLiteral("support_link")) +
            QStringLiteral("</a></p>\n");
    html += QStringLiteral("<p>") + s.value(QStringLiteral("thanks_signoff")) +
            QStringLiteral("</p>\n");
    return html;
}

// An unreadable file and an incomplete set of texts both end in HelpContentError, so the caller's
// fallback treats them alike.
QString get_default_release_notes(const QString& lang, const QString& version,
                                  const QString& exiftool_version) {
    return render_release_notes(lang, read_language_content(QStringLiteral("release_notes"), lang),
                                version, exiftool_version);
}

QString load_release_notes(const QString& version) {
    return load_release_notes_for(get_system_language(), version);
}

QString load_release_notes_for(const QString& lang, const QString& version) {
    // For "fr" this tries fr, then en; for "de" it tries de, then en; for "en" there is a single
    // try. If English fails too, its error reaches the caller.
    return render_with_fallback(
        lang, [&](const QString& code) { return get_default_release_notes(code, version); });
}

}  // namespace kestrune::release_notes_layout
