// Entry point of the Kestrune desktop application.
#include "app/file_read_app.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    kestrune::FileReadApp window;
    window.show();
    return QApplication::exec();
}
