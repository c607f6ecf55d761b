// A keyboard-accessible card that stands for one workflow mode.
#pragma once

#include "window/clickable_frame.h"

class QLabel;

namespace kestrune {

// The three cards of the workflow step: the mode each stands for and its catalogue keys.
struct ModeCardKeys {
    const char* mode;
    const char* title;
    const char* description;
};
inline constexpr ModeCardKeys MODE_CARDS[] = {{"new", "mode_new", "mode_new_desc"},
                                              {"append", "mode_append", "mode_append_desc"},
                                              {"apply", "mode_apply", "mode_apply_desc"}};

class ModeCard : public ClickableFrame {
    Q_OBJECT
public:
    explicit ModeCard(QWidget* parent = nullptr);

    void set_texts(const QString& title, const QString& description);
    void set_selected(bool selected);
    bool is_selected() const { return _selected; }

    // Screen readers hear a radio button, checked for the selected mode.
    QAccessible::Role accessible_role() const override { return QAccessible::RadioButton; }
    bool is_checkable() const override { return true; }
    bool is_checked() const override { return _selected; }

    QFrame* indicator = nullptr;
    QLabel* title_label = nullptr;
    // Kept up to date but never shown: the selected mode's description sits under the cards.
    QLabel* description_label = nullptr;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void _set_flag(const char* name, bool value);

    bool _selected = false;
};

}  // namespace kestrune
