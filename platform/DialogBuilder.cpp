/*
 * Turns a dialog template into Qt widgets on a host widget. BuildDialog measures the font's base
 * units, converts each control's dialog-unit rectangle to pixels and creates the control through a
 * maker chosen by its kind. Optional factories can supply rich edits and pictures. It also stores
 * the template id on each widget as a property, which ControlId reads back. The same pass sets the
 * window flags, a fixed size, a tab order that follows the template, and a default button. Default
 * factories live in a process-wide store that SetDefaultControlFactories replaces.
 */
#include "DialogBuilder.h"

#include "OwnerDrawButton.h"
#include "Resources.h"
#include "SortedListBox.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVariant>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace chat::platform {

namespace {

constexpr char kIdProperty[] = "chatControlId";
// The face that every dialog template names; not shown, so not a text of the table.
constexpr char kDialogFace[] = "新細明體";

ControlFactories& DefaultFactoriesStore() {
    // Empty until set; an empty factory function means the built-in maker is used.
    static ControlFactories factories;
    return factories;
}

QTextEdit* MakePlainRichEdit(const ControlTemplate&, QWidget* parent) {
    return new QTextEdit(parent);
}

QLabel* MakePictureLabel(const ControlTemplate& control, QWidget* parent) {
    auto* label = new QLabel(parent);
    const QPixmap picture =
        control.kind == ControlKind::Icon ? LoadIcon(control.picture) : LoadBitmap(control.picture);
    if (!picture.isNull())
        label->setPixmap(picture);
    return label;
}

Qt::Alignment TextAlignment(const ControlTemplate& control) {
    // Centre is checked before right, so a control with both styles is centred.
    if (control.Has(kStyleCenter))
        return Qt::AlignHCenter;
    if (control.Has(kStyleRight))
        return Qt::AlignRight;
    return Qt::AlignLeft;
}

Qt::ScrollBarPolicy ScrollPolicy(const ControlTemplate& control, ControlStyle bar,
                                 bool barAlwaysShown) {
    // Example: a control with the vertical bar style but not DisableNoScroll gets AlwaysOn in a
    // multi-line edit (barAlwaysShown true) and AsNeeded in a list box. Without the style, the bar
    // is always off.
    if (!control.Has(bar))
        return Qt::ScrollBarAlwaysOff;
    if (barAlwaysShown || control.Has(kStyleDisableNoScroll))
        return Qt::ScrollBarAlwaysOn;
    return Qt::ScrollBarAsNeeded;
}

QWidget* MakeEdit(const ControlTemplate& control, QWidget* parent) {
    if (control.Has(kStyleMultiLine)) {
        auto* edit = new QPlainTextEdit(parent);
        edit->setReadOnly(control.Has(kStyleReadOnly));
        // A multi-line edit field shows its scroll bars whenever it has the style.
        edit->setVerticalScrollBarPolicy(ScrollPolicy(control, kStyleVScroll, true));
        edit->setHorizontalScrollBarPolicy(ScrollPolicy(control, kStyleHScroll, true));
        // Lines wrap only when the control has neither auto horizontal scrolling nor a horizontal
        // bar.
        const bool wraps = !control.Has(kStyleAutoHScroll) && !control.Has(kStyleHScroll);
        edit->setLineWrapMode(wraps ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        // Tab moves the focus on to the next control instead of typing a tab character.
        edit->setTabChangesFocus(true);
        return edit;
    }
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(control.Has(kStyleReadOnly));
    edit->setAlignment(TextAlignment(control) | Qt::AlignVCenter);
    if (control.Has(kStylePassword))
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QWidget* MakeButton(const ControlTemplate& control, QWidget* parent) {
    if (control.Has(kStyleOwnerDraw)) {
        // Paints nothing, so it must not take the focus either: a focused invisible
        // button would swallow Enter and Space without the user seeing why.
        auto* button = new OwnerDrawButton(control.caption, parent);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        return button;
    }
    auto* button = new QPushButton(control.caption, parent);
    button->setDefault(control.Has(kStyleDefault));
    return button;
}

QWidget* MakeRichEdit(const ControlTemplate& control, QWidget* parent,
                      const ControlFactories& factories) {
    // A factory may return null to decline, and then a plain QTextEdit is made.
    QTextEdit* edit = factories.richEdit ? factories.richEdit(control, parent) : nullptr;
    if (edit == nullptr)
        edit = MakePlainRichEdit(control, parent);
    // Reparented in case the factory built the edit elsewhere. The template styles set after this
    // override whatever the factory chose for read-only, scroll bars, wrapping and Tab.
    edit->setParent(parent);
    edit->setReadOnly(control.Has(kStyleReadOnly));
    edit->setVerticalScrollBarPolicy(ScrollPolicy(control, kStyleVScroll, false));
    edit->setHorizontalScrollBarPolicy(ScrollPolicy(control, kStyleHScroll, false));
    const bool wraps = !control.Has(kStyleAutoHScroll) && !control.Has(kStyleHScroll);
    edit->setLineWrapMode(wraps ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    edit->setTabChangesFocus(true);
    return edit;
}

QWidget* MakeControl(const ControlTemplate& control, QWidget* parent,
                     const ControlFactories& factories) {
    switch (control.kind) {
    case ControlKind::Label: {
        auto* label = new QLabel(parent);
        // Plain text always: names shown in labels may hold "<" and must not turn into
        // markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(control.caption);
        label->setAlignment(TextAlignment(control) | Qt::AlignTop);
        // Wrapping is on by default; FitCaption turns it off again for a one-line caption it
        // condenses.
        label->setWordWrap(true);
        return label;
    }
    case ControlKind::Bitmap:
    case ControlKind::Icon: {
        QLabel* label = factories.picture ? factories.picture(control, parent) : nullptr;
        if (label == nullptr)
            label = MakePictureLabel(control, parent);
        // The picture factory's label is reparented onto the host, the same as a rich edit.
        label->setParent(parent);
        return label;
    }
    case ControlKind::Edit:
        return MakeEdit(control, parent);
    case ControlKind::Button:
        return MakeButton(control, parent);
    case ControlKind::CheckBox:
        return new QCheckBox(control.caption, parent);
    case ControlKind::ListBox: {
        auto* list = new SortedListBox(parent, control.Has(kStyleSort));
        list->setVerticalScrollBarPolicy(ScrollPolicy(control, kStyleVScroll, false));
        list->setHorizontalScrollBarPolicy(ScrollPolicy(control, kStyleHScroll, false));
        return list;
    }
    case ControlKind::RichEdit:
        return MakeRichEdit(control, parent, factories);
    }
    // A kind no case matches still gets a blank widget, so BuildDialog always has something to
    // place and record.
    return new QWidget(parent);
}

// The font that stands in for the templates' dialog font draws Latin letters wider than the
// layouts allow for, so a one-line caption can overrun its label ("Server IP"). Such a caption is
// drawn condensed just enough to fit (down to 80 %) rather than wrapped into a second line that the
// label has no room for.
void FitCaption(QLabel& label) {
    const QString text = label.text();
    const QFontMetrics metrics(label.font());
    // Labels at least two lines tall are left to wrap, and empty captions need nothing.
    if (text.isEmpty() || label.height() >= 2 * metrics.lineSpacing())
        return;
    const int needed = metrics.horizontalAdvance(text);
    if (needed <= label.width())
        return;
    QFont condensed = label.font();
    // Stretch is a percentage of normal width. Example: a 90-pixel label whose text needs 100 gets
    // 90. If the text needs 120, 75 is raised to the floor of 80. Wrapping is switched off so the
    // text stays on one line even when 80 % is still too wide.
    condensed.setStretch(std::max(80, label.width() * 100 / needed));
    label.setFont(condensed);
    label.setWordWrap(false);
}

// A picture label takes the size of its picture, as a static picture control does; the
// template's size holds only while there is no picture.
QRect ControlGeometry(const ControlTemplate& control, QWidget* widget, BaseUnits units) {
    QRect rect = ToPixels(control.rect, units);
    if (control.kind == ControlKind::Bitmap || control.kind == ControlKind::Icon) {
        const auto* label = qobject_cast<QLabel*>(widget);
        const QPixmap picture = label != nullptr ? label->pixmap() : QPixmap();
        // deviceIndependentSize gives a high-DPI picture its logical size rather than its pixel
        // count.
        if (!picture.isNull())
            rect.setSize(picture.deviceIndependentSize().toSize());
    }
    return rect;
}

void ApplyWindowStyles(const DialogTemplate& dialog, QWidget& host) {
    // Only a window, or a widget without a parent, gets flags; a host embedded in another widget
    // keeps its own.
    if (!host.isWindow() && host.parentWidget() != nullptr)
        return;
    Qt::WindowFlags flags = dialog.HasEx(kExAppWindow) ? Qt::Window : Qt::Dialog;
    if (dialog.Has(kWindowCaption)) {
        // CustomizeWindowHint makes only the title-bar parts added here appear.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (dialog.Has(kWindowSysMenu))
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (dialog.Has(kWindowMinimizeBox))
            flags |= Qt::WindowMinimizeButtonHint;
        if (dialog.Has(kWindowMaximizeBox))
            flags |= Qt::WindowMaximizeButtonHint;
    } else {
        // A template without a caption becomes a frameless window.
        flags |= Qt::FramelessWindowHint;
    }
    if (dialog.HasEx(kExTopMost))
        flags |= Qt::WindowStaysOnTopHint;
    host.setWindowFlags(flags);
}

}  // namespace

// Multiplies in 64 bits so the product cannot overflow an int, then rounds to the nearest value
// with halves away from zero. Example: MulDiv(7, 6, 4) is (42 + 2) / 4 = 11, and MulDiv(-7, 6, 4)
// is -11. A zero denominator gives 0.
int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0)
        return 0;
    const long long product = static_cast<long long>(number) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    const long long a = std::llabs(product);
    const long long b = std::llabs(static_cast<long long>(denominator));
    const long long rounded = (a + b / 2) / b;
    return static_cast<int>(negative ? -rounded : rounded);
}

BaseUnits MeasureBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Average letter width rounded to the nearest pixel. Example: a width of 364 gives 364 / 26 =
    // 14, then (14 + 1) / 2 = 7. The vertical unit is the full font height.
    return BaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

QRect ToPixels(const QRect& dialogUnits, BaseUnits units) {
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // height. With units {7, 16}, x = 10 becomes 18 (17.5 rounded) and y = 10 becomes 20.
    return QRect(MulDiv(dialogUnits.x(), units.cx, 4), MulDiv(dialogUnits.y(), units.cy, 8),
                 MulDiv(dialogUnits.width(), units.cx, 4),
                 MulDiv(dialogUnits.height(), units.cy, 8));
}

QSize ToPixels(const QSize& dialogUnits, BaseUnits units) {
    return QSize(MulDiv(dialogUnits.width(), units.cx, 4),
                 MulDiv(dialogUnits.height(), units.cy, 8));
}

void InstallFontSubstitutes() {
    const QString face = QString::fromUtf8(kDialogFace);
    // Substitutes for that face are added only when it has none yet, so earlier settings are kept.
    if (!QFont::substitutes(face).isEmpty())
        return;
    // These families are tried in order when the template's face is not installed.
    QFont::insertSubstitutions(face,
                               {QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing HK"),
                                QStringLiteral("AR PL UMing CN")});
}

QFont TemplateFont(const DialogTemplate& dialog) {
    InstallFontSubstitutes();
    QFont font(dialog.fontFace);
    font.setPointSize(dialog.fontPoints);
    return font;
}

void SetDefaultControlFactories(ControlFactories factories) {
    DefaultFactoriesStore() = std::move(factories);
}

const ControlFactories& DefaultControlFactories() {
    return DefaultFactoriesStore();
}

BuiltDialog BuildDialog(const DialogTemplate& dialog, QWidget& host, const BuildOptions& options) {
    // A font given in the options replaces the template font, and the base units are measured from
    // whichever font is used, so the layout follows it.
    const QFont font = options.font ? *options.font : TemplateFont(dialog);
    const ControlFactories& factories =
        options.factories ? *options.factories : DefaultControlFactories();

    BuiltDialog built;
    built.units = MeasureBaseUnits(font);
    // Qt hides a visible widget when its flags change, so the flags are set while the host is
    // being built.
    ApplyWindowStyles(dialog, host);
    host.setFont(font);
    host.setWindowTitle(dialog.caption);
    // The fixed size keeps the user from resizing the dialog.
    host.setFixedSize(ToPixels(dialog.size, built.units));

    bool hasDefault = false;
    QWidget* previousInTabOrder = nullptr;
    for (const ControlTemplate& control : dialog.controls) {
        QWidget* widget = MakeControl(control, &host, factories);
        // Every widget gets the property, kNoId included, so ControlId works on any widget built
        // here.
        widget->setProperty(kIdProperty, control.id);
        // Only real ids give an object name, for example "control1".
        if (control.id != kNoId)
            widget->setObjectName(QStringLiteral("control%1").arg(control.id));
        // Geometry is set before FitCaption, which reads the label's width and height.
        widget->setGeometry(ControlGeometry(control, widget, built.units));
        if (control.kind == ControlKind::Label)
            FitCaption(*static_cast<QLabel*>(widget));
        widget->setEnabled(control.enabled);
        widget->setHidden(!control.visible);
        hasDefault =
            hasDefault || (control.kind == ControlKind::Button && control.Has(kStyleDefault));
        // Tab order follows template order and links only widgets reachable by Tab, so unfocusable
        // widgets such as the owner-drawn buttons are skipped.
        if (widget->focusPolicy() & Qt::TabFocus) {
            if (previousInTabOrder != nullptr)
                QWidget::setTabOrder(previousInTabOrder, widget);
            previousInTabOrder = widget;
        }
        built.controls.push_back(BuiltControl{control.id, widget});
    }

    // Without a button marked default, the OK button (id 1) is the dialog's default
    // command: Enter in a dialog means OK unless its template says otherwise.
    if (!hasDefault) {
        for (const BuiltControl& control : built.controls) {
            auto* button = qobject_cast<QPushButton*>(control.widget);
            if (control.id == 1 && button != nullptr)
                button->setDefault(true);
        }
    }
    return built;
}

int ControlId(const QWidget* widget) {
    // A null widget has no id.
    if (widget == nullptr)
        return kNoId;
    bool ok = false;
    const int id = widget->property(kIdProperty).toInt(&ok);
    // A widget not built here has no such property, so the conversion fails and kNoId comes back.
    return ok ? id : kNoId;
}

}  // namespace chat::platform
