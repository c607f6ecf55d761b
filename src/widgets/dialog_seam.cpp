// The one interface through which the main window asks the user anything modal.
#include "widgets/dialog_seam.h"

#include "widgets/file_dialogs.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPushButton>

namespace kestrune {

// Carries out the main window's modal requests with real Qt dialogs. Messages and yes/no questions
// go straight to QMessageBox, file and folder choices go to the free functions of the same names,
// and a ready-made dialog is simply run. Only the question with free button texts needs logic of
// its own, to turn the clicked button into an index. Callers receive the object through the
// factory at the end, as a pointer to the interface.
void QtDialogSeam::show_message(QWidget* parent, MessageKind kind, const QString& title,
                                const QString& text) {
    switch (kind) {
    case MessageKind::information:
        QMessageBox::information(parent, title, text);
        break;
    case MessageKind::warning:
        QMessageBox::warning(parent, title, text);
        break;
    case MessageKind::critical:
        QMessageBox::critical(parent, title, text);
        break;
    }
}

int QtDialogSeam::ask(QWidget* parent, const Question& question) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(question.title);
    box.setText(question.text);
    QList<QAbstractButton*> buttons;
    for (const QString& text : question.buttons) {
        // The buttons share one role, so only their position tells them apart. The list keeps the
        // order of question.buttons, which makes its index the answer.
        buttons.append(box.addButton(text, QMessageBox::AcceptRole));
    }
    if (question.with_cancel) {
        // Not added to the list, so it counts as no answer. With "Save" and "Discard", clicking
        // "Discard" returns 1 and Cancel returns QUESTION_CANCELLED.
        box.addButton(QMessageBox::Cancel);
    }
    box.exec();
    // Escape and closing the box leave no button of ours clicked.
    const qsizetype index = buttons.indexOf(box.clickedButton());
    return index < 0 ? QUESTION_CANCELLED : static_cast<int>(index);
}

bool QtDialogSeam::confirm(QWidget* parent, const QString& title, const QString& text) {
    // "No" is the default button, so pressing Enter at once declines; Escape gives "No" as well.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

ChosenFile QtDialogSeam::choose_save_file(QWidget* parent, const QString& title,
                                          const QString& start, const QString& name_filter) {
    // The namespace is required: the bare name would find this method and call itself without end.
    // The same holds for the two methods below.
    return kestrune::choose_save_file(parent, title, start, name_filter);
}

ChosenFile QtDialogSeam::choose_open_file(QWidget* parent, const QString& title,
                                          const QString& start, const QString& name_filter) {
    return kestrune::choose_open_file(parent, title, start, name_filter);
}

QString QtDialogSeam::choose_directory(QWidget* parent, const QString& title,
                                       const QString& start) {
    return kestrune::choose_directory(parent, title, start);
}

// Blocks until the dialog closes and returns its result code; the dialog still belongs to the
// caller.
int QtDialogSeam::run_dialog(QDialog& dialog) {
    return dialog.exec();
}

std::unique_ptr<DialogSeam> make_qt_dialog_seam() {
    return std::make_unique<QtDialogSeam>();
}

}  // namespace kestrune
