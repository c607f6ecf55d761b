// Independent readers that judge the workbooks our code writes: the Open XML SDK validator,
// openpyxl and LibreOffice. A missing tool is a failure with a message, never a silent pass.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace kestrune::test {

// Empty when the Open XML SDK validator finds nothing wrong; otherwise its findings, one per
// line, or why it could not run. Takes a few seconds: once per kind of file in a test.
QString validate_ooxml(const QString& path);

// openpyxl's reading of the workbook, as tests/support/xlsx_dump.py describes it. When the
// reading fails the object holds only "error" with the reason.
QJsonObject openpyxl_dump(const QString& path);

// The sheet of that name in a dump; empty when there is none.
QJsonObject dumped_sheet(const QJsonObject& dump, const QString& name);

// The rows of one sheet as LibreOffice shows them, each row its cells' texts.
using SheetTexts = QList<QStringList>;

// Whether LibreOffice opens the workbook. It exports every sheet, hidden ones included, to
// CSV; `sheets` receives each sheet's rows by sheet name, and `error` why it failed. Takes
// seconds.
bool libreoffice_reads(const QString& path, QMap<QString, SheetTexts>* sheets = nullptr,
                       QString* error = nullptr);

}  // namespace kestrune::test
