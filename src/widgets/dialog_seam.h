// The one interface through which the main window asks the user anything modal.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QDialog;
class QWidget;

namespace kestrune {

enum class MessageKind { information, warning, critical };

// A question with buttons of our own (each with the accept role, in this order), optionally
// followed by the standard Cancel button.
struct Question {
    QString title;
    QString text;
    QStringList buttons;
    bool with_cancel = true;
};

// What a question answer means when no button of `Question::buttons` was chosen: Cancel, Escape
// or closing the box.
inline constexpr int QUESTION_CANCELLED = -1;

// A file chosen in a save or open dialog, with the name filter that was selected; both empty
// when the user cancelled or chose nothing.
struct ChosenFile {
    QString path;
    QString filter;
};

// Every modal interaction of the window goes through this, so tests can answer it. `parent` is
// any widget of the asking window, or none; titles and texts come from the catalogue.
class DialogSeam {
public:
    virtual ~DialogSeam() = default;

    // A message box with one OK button; returns when it was closed.
    virtual void show_message(QWidget* parent, MessageKind kind, const QString& title,
                              const QString& text) = 0;
    // A question box with the question icon; the index of the chosen button in
    // `question.buttons`, or QUESTION_CANCELLED.
    virtual int ask(QWidget* parent, const Question& question) = 0;
    // A Yes/No question box, No being the default; true only when Yes was chosen.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text) = 0;

    // The file dialogs (see window/file_dialogs.h for start folders and name rules); `start` is
    // a folder or file path, possibly with a leading "~".
    virtual ChosenFile choose_save_file(QWidget* parent, const QString& title, const QString& start,
                                        const QString& name_filter) = 0;
    virtual ChosenFile choose_open_file(QWidget* parent, const QString& title, const QString& start,
                                        const QString& name_filter) = 0;
    // The chosen folder, or empty text when cancelled.
    virtual QString choose_directory(QWidget* parent, const QString& title,
                                     const QString& start) = 0;

    // Runs a dialog of our own modally (Preferences, reports, help); its QDialog result code.
    virtual int run_dialog(QDialog& dialog) = 0;
};

// Shows real Qt dialogs.
class QtDialogSeam : public DialogSeam {
public:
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
};

std::unique_ptr<DialogSeam> make_qt_dialog_seam();

}  // namespace kestrune
