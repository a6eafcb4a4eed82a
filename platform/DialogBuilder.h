#pragma once
// Builds a window's controls from its template.
//
// Dialog units become pixels from the dialog font's base units, so that a layout grows and
// shrinks with its font: cx is the font's average character width (the width of "A".."Z" + "a".."z"
// divided by 52, rounded), cy its height; a control at (x, y, w, h) lands at (MulDiv(x, cx, 4),
// MulDiv(y, cy, 8)) with size (MulDiv(w, cx, 4), MulDiv(h, cy, 8)), and the template's size is the
// client area's.

#include "DialogTemplate.h"

#include <QFont>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QTextEdit;
class QWidget;

namespace chat::platform {

struct BaseUnits {
    int cx = 0;  // average character width, pixels
    int cy = 0;  // character height, pixels
};

// number * numerator / denominator, rounded half away from zero (0 for a zero denominator).
int MulDiv(int number, int numerator, int denominator);
BaseUnits MeasureBaseUnits(const QFont& font);
QRect ToPixels(const QRect& dialogUnits, BaseUnits units);
QSize ToPixels(const QSize& dialogUnits, BaseUnits units);

// Maps the templates' face "新細明體" to the installed stand-in (AR PL UMing). Safe to call
// more than once; the builder calls it.
void InstallFontSubstitutes();
// The template's font, after the substitutes are installed.
QFont TemplateFont(const DialogTemplate& dialog);

// Makers for the controls that other parts of the program provide. An empty function
// falls back to the default: a plain QTextEdit for rich edits, a QLabel showing
// ":/bitmaps/<id>.png" or ":/icons/<id>.png" for pictures (empty when the picture is not
// there). The builder applies the template's styles, state and geometry afterwards.
struct ControlFactories {
    std::function<QTextEdit*(const ControlTemplate&, QWidget* parent)> richEdit;
    std::function<QLabel*(const ControlTemplate&, QWidget* parent)> picture;
};

// The factories used when a build names none; the application sets them once at start-up
// (for instance to make its own rich edit control).
void SetDefaultControlFactories(ControlFactories factories);
const ControlFactories& DefaultControlFactories();

struct BuildOptions {
    std::optional<QFont> font;  // replaces the template's font (previews, tests)
    std::optional<ControlFactories> factories;
};

struct BuiltControl {
    int id = kNoId;
    QWidget* widget = nullptr;
};

struct BuiltDialog {
    BaseUnits units;
    std::vector<BuiltControl> controls;  // template order
};

// Creates `dialog`'s controls as children of `host`, gives `host` the template's font,
// title and fixed client size, and chains the tab order in template order. Each control
// carries its id (see ControlId).
BuiltDialog BuildDialog(const DialogTemplate& dialog, QWidget& host,
                        const BuildOptions& options = {});

// The template id of a built control; kNoId for a control without one or any other widget.
int ControlId(const QWidget* widget);

}  // namespace chat::platform
