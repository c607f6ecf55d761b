// A dialog seam for tests: answers queued in advance, a record of everything asked.
#include "support/scripted_dialogs.h"

#include <QDialog>
#include <QTest>

namespace kestrune::test {

namespace {

// Stands in for the user in tests. The answer and cancel methods queue an Answer each, and the
// overrides for questions, confirmations, file dialogs and run_dialog describe the call as an
// Asked and pass it to take, which records it and hands out the front answer if its kind fits. The
// override turns that answer into the window's return value, or a null into a cancel. Messages
// skip take and go straight to the record. An answer of the wrong kind stays at the front, so
// answers must be queued in the order the window asks.
const char* kind_name(AskedKind kind) {
    switch (kind) {
    case AskedKind::message:
        return "message box";
    case AskedKind::question:
        return "question";
    case AskedKind::confirm:
        return "Yes/No question";
    case AskedKind::save_file:
        return "save dialog";
    case AskedKind::open_file:
        return "open dialog";
    case AskedKind::directory:
        return "folder dialog";
    case AskedKind::dialog:
        return "dialog";
    }
    // Reached only by a value outside the enumerators. With no default label, the compiler can
    // warn when a new kind is missing above.
    return "dialog";
}

Asked asked_of(AskedKind kind, const QString& title, const QString& start = QString(),
               const QString& name_filter = QString()) {
    Asked asked;
    asked.kind = kind;
    asked.title = title;
    asked.start = start;
    asked.name_filter = name_filter;
    return asked;
}

bool is_file_dialog(AskedKind kind) {
    return kind == AskedKind::save_file || kind == AskedKind::open_file ||
           kind == AskedKind::directory;
}

}  // namespace

void ScriptedDialogs::answer_question(int button_index) {
    Answer answer{AskedKind::question};
    answer.button = button_index;
    _answers.append(answer);
}

// The text is looked up only when the question arrives, and must then equal a whole button text,
// case included. An empty text counts as no text, so ask falls back to the index, which here is
// still QUESTION_CANCELLED.
void ScriptedDialogs::answer_question(const QString& button_text) {
    Answer answer{AskedKind::question};
    answer.button_text = button_text;
    _answers.append(answer);
}

void ScriptedDialogs::cancel_question() {
    _answers.append(Answer{AskedKind::question});
}

void ScriptedDialogs::answer_confirm(bool yes) {
    Answer answer{AskedKind::confirm};
    answer.yes = yes;
    _answers.append(answer);
}

void ScriptedDialogs::answer_save_file(const QString& path, const QString& filter) {
    Answer answer{AskedKind::save_file};
    answer.file = {path, filter};
    _answers.append(answer);
}

void ScriptedDialogs::answer_open_file(const QString& path, const QString& filter) {
    Answer answer{AskedKind::open_file};
    answer.file = {path, filter};
    _answers.append(answer);
}

void ScriptedDialogs::answer_directory(const QString& path) {
    Answer answer{AskedKind::directory};
    answer.file.path = path;
    _answers.append(answer);
}

// The directory kind is only a placeholder: any_file_dialog makes take accept save, open and
// folder dialogs alike. The file stays empty, which is what the choose methods return for a
// cancel.
void ScriptedDialogs::cancel_file_dialog() {
    Answer answer{AskedKind::directory};
    answer.any_file_dialog = true;
    _answers.append(answer);
}

void ScriptedDialogs::answer_dialog(std::function<int(QDialog&)> handler) {
    Answer answer{AskedKind::dialog};
    answer.handler = std::move(handler);
    _answers.append(answer);
}

QList<Asked> ScriptedDialogs::messages() const {
    QList<Asked> result;
    for (const Asked& asked : _asked) {
        if (asked.kind == AskedKind::message) {
            result.append(asked);
        }
    }
    return result;
}

// Also true when a question was answered with a button it did not have, since ask marks that entry
// too.
bool ScriptedDialogs::any_unexpected() const {
    for (const Asked& asked : _asked) {
        if (asked.unexpected) {
            return true;
        }
    }
    return false;
}

void ScriptedDialogs::clear() {
    _asked.clear();
    _answers.clear();
}

// Takes its argument by value so that it can mark the copy as unexpected before recording it. The
// result points at _current, so it holds only until the next answer is taken.
const ScriptedDialogs::Answer* ScriptedDialogs::take(Asked asked) {
    const bool fits =
        !_answers.isEmpty() && (_answers.first().kind == asked.kind ||
                                (_answers.first().any_file_dialog && is_file_dialog(asked.kind)));
    // The queue is left as it was, so the waiting answer can still serve a later question of its
    // kind.
    if (!fits) {
        asked.unexpected = true;
        _asked.append(asked);
        // All three texts go into one arg call, so a percent sign and digit in a title is not
        // taken for a placeholder.
        const QByteArray message =
            QStringLiteral("Unexpected %1 \"%2\": %3")
                .arg(QString::fromLatin1(kind_name(asked.kind)), asked.title,
                     _answers.isEmpty()
                         ? QStringLiteral("no answer was queued")
                         : QStringLiteral("the next answer is for a %1")
                               .arg(QString::fromLatin1(kind_name(_answers.first().kind))))
                .toUtf8();
        // Unlike the QFAIL macro, qFail only records the failure and returns, so the window's code
        // runs on and needs the null below to get its cancel result.
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        return nullptr;
    }
    _asked.append(asked);
    // The answer is moved out of the list into a member because the pointer returned must outlive
    // the list entry.
    _current = _answers.takeFirst();
    return &_current;
}

void ScriptedDialogs::show_message(QWidget*, MessageKind kind, const QString& title,
                                   const QString& text) {
    Asked asked = asked_of(AskedKind::message, title);
    asked.message_kind = kind;
    asked.text = text;
    _asked.append(asked);
}

int ScriptedDialogs::ask(QWidget*, const Question& question) {
    Asked asked = asked_of(AskedKind::question, question.title);
    asked.text = question.text;
    asked.buttons = question.buttons;
    const Answer* answer = take(asked);
    if (answer == nullptr) {
        return QUESTION_CANCELLED;
    }
    if (answer->button_text.isEmpty()) {
        // With three buttons, index 2 is returned and index 3 becomes a cancel, without failing
        // the test. An answer from cancel_question already holds QUESTION_CANCELLED, so it gives
        // that value on either branch.
        return answer->button < question.buttons.size() ? answer->button : QUESTION_CANCELLED;
    }
    const qsizetype index = question.buttons.indexOf(answer->button_text);
    if (index < 0) {
        // The last entry is this very question, which take appended a moment ago.
        _asked.last().unexpected = true;
        QTest::qFail(qPrintable(QStringLiteral("Question \"%1\" has no button \"%2\"")
                                    .arg(question.title, answer->button_text)),
                     __FILE__, __LINE__);
        return QUESTION_CANCELLED;
    }
    return static_cast<int>(index);
}

bool ScriptedDialogs::confirm(QWidget*, const QString& title, const QString& text) {
    Asked asked = asked_of(AskedKind::confirm, title);
    asked.text = text;
    // Only for the record: the reply comes from the answer's yes flag, not from a button index.
    asked.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    const Answer* answer = take(asked);
    return answer != nullptr && answer->yes;
}

ChosenFile ScriptedDialogs::choose_save_file(QWidget*, const QString& title, const QString& start,
                                             const QString& name_filter) {
    const Answer* answer = take(asked_of(AskedKind::save_file, title, start, name_filter));
    return answer != nullptr ? answer->file : ChosenFile{};
}

ChosenFile ScriptedDialogs::choose_open_file(QWidget*, const QString& title, const QString& start,
                                             const QString& name_filter) {
    const Answer* answer = take(asked_of(AskedKind::open_file, title, start, name_filter));
    return answer != nullptr ? answer->file : ChosenFile{};
}

QString ScriptedDialogs::choose_directory(QWidget*, const QString& title, const QString& start) {
    const Answer* answer = take(asked_of(AskedKind::directory, title, start));
    return answer != nullptr ? answer->file.path : QString();
}

int ScriptedDialogs::run_dialog(QDialog& dialog) {
    Asked asked = asked_of(AskedKind::dialog, dialog.windowTitle());
    asked.dialog_class = QString::fromLatin1(dialog.metaObject()->className());
    const Answer* answer = take(asked);
    // An empty handler is treated as a rejection, since calling an empty std::function would
    // throw. The dialog is not executed here; whatever happens to it is up to the handler.
    if (answer == nullptr || !answer->handler) {
        return QDialog::Rejected;
    }
    return answer->handler(dialog);
}

}  // namespace kestrune::test
