// The Preferences dialog: the interface language and the six extraction options.
#pragma once

#include "preferences/extraction_preferences.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <utility>

class QBoxLayout;
class QButtonGroup;
class QComboBox;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrune {

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    // What "Reset to Defaults" selects.
    inline static const ExtractionPreferences DEFAULTS{};

    explicit PreferencesDialog(QWidget* parent = nullptr);

    // (key, shown text) pairs of a drop-down; a plain list has the text as its key.
    using Options = QList<QPair<QString, QString>>;
    std::pair<QBoxLayout*, QButtonGroup*>
    _create_option_row(const QString& title, const QString& description, bool current_value);
    std::pair<QBoxLayout*, QComboBox*> _create_dropdown_row(const QString& title,
                                                            const QString& description,
                                                            const Options& options,
                                                            const QString& current_value);

    void reset_to_defaults();
    void accept() override;

    QComboBox* language_combo = nullptr;
    QComboBox* date_format_combo = nullptr;
    // One ON/OFF group per boolean option, in the order of the rows: id 0 is OFF, 1 is ON.
    QButtonGroup* duplicate_tags_group = nullptr;
    QButtonGroup* unknown_tags_group = nullptr;
    QButtonGroup* numeric_values_group = nullptr;
    QButtonGroup* group_names_group = nullptr;
    QButtonGroup* gps_decimal_group = nullptr;
    QPushButton* reset_button = nullptr;
    QDialogButtonBox* button_box = nullptr;

private:
    // A row's bold title, and the row finished with its description beneath.
    QLabel* _row_title(const QString& title);
    void _finish_row(QVBoxLayout* block, QHBoxLayout* line, const QString& description);

    // The appearance the texts are styled for, read once when the dialog is built.
    QString _appearance;
};

}  // namespace kestrune
