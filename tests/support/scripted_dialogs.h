// A dialog seam for tests: answers queued in advance, a record of everything asked.
#pragma once

#include "widgets/dialog_seam.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace kestrune::test {

enum class AskedKind { message, question, confirm, save_file, open_file, directory, dialog };

// One modal interaction as the window asked it.
struct Asked {
    AskedKind kind = AskedKind::message;
    MessageKind message_kind = MessageKind::information;  // for messages only
    QString title;
    QString text;
    QStringList buttons;   // question buttons; "Yes"/"No" for confirm
    QString start;         // file dialogs
    QString name_filter;   // save and open dialogs
    QString dialog_class;  // run_dialog: the dialog's class name
    bool unexpected = false;
};

// Answers the window's questions from a queue, in order. Message boxes need no answer and are
// only recorded. A question or dialog that finds no queued answer of its kind fails the running
// test (and gets the cancel answer), so a test never blocks on a dialog nobody expected.
class ScriptedDialogs : public DialogSeam {
public:
    // ---- answers, consumed in the order queued ----
    void answer_question(int button_index);
    // The button whose text is `button_text` in the question that comes.
    void answer_question(const QString& button_text);
    void cancel_question();
    void answer_confirm(bool yes);
    void answer_save_file(const QString& path, const QString& filter = QString());
    void answer_open_file(const QString& path, const QString& filter = QString());
    void answer_directory(const QString& path);
    // Cancels the next file or folder dialog, whichever kind it is.
    void cancel_file_dialog();
    // The next run_dialog: `handler` may set the dialog up and gives its result code.
    void answer_dialog(std::function<int(QDialog&)> handler);

    // ---- what happened ----
    const QList<Asked>& asked() const { return _asked; }
    QList<Asked> messages() const;
    int pending_answers() const { return static_cast<int>(_answers.size()); }
    bool any_unexpected() const;
    void clear();

    // ---- DialogSeam ----
    void show_message(QWidget* parent, MessageKind kind, const QString& title,
                      const QString& text) override;
    int ask(QWidget* parent, const Question& question) override;
    bool confirm(QWidget* parent, const QString& title, const QString& text) override;
    ChosenFile choose_save_file(QWidget* parent, const QString& title, const QString& start,
                                const QString& name_filter) override;
    ChosenFile choose_open_file(QWidget* parent, const QString& title, const QString& start,
                                const QString& name_filter) override;
    QString choose_directory(QWidget* parent, const QString& title, const QString& start) override;
    int run_dialog(QDialog& dialog) override;

private:
    struct Answer {
        Answer() = default;
        explicit Answer(AskedKind asked_kind) : kind(asked_kind) {}
        AskedKind kind = AskedKind::question;
        int button = QUESTION_CANCELLED;
        QString button_text;
        bool yes = false;
        bool any_file_dialog = false;
        ChosenFile file;
        std::function<int(QDialog&)> handler;
    };
    // The next answer when it is of `asked`'s kind; otherwise records the question as unexpected
    // and fails the running test.
    const Answer* take(Asked asked);

    QList<Asked> _asked;
    QList<Answer> _answers;
    Answer _current;
};

}  // namespace kestrune::test
